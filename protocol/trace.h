/* Trace hooks of the protocol, transfer and imaging code. Switched off: they
 * write nothing, so the library never writes to a stream its caller owns. */
#ifndef QUILL_PROTOCOL_TRACE_H
#define QUILL_PROTOCOL_TRACE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUILL_PRINTF_LIKE(fmt, args)
#endif

/* Discards its arguments; returns 0. */
int rtPrintf(const char *format, ...) QUILL_PRINTF_LIKE(1, 2);
/* Does nothing. */
void my_debug(const char *text);

#ifdef __cplusplus
}
#endif

#endif
