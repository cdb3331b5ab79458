/* libquill: the Quill thermal printer's protocol, image transfer and image
 * conversions, for applications. Build with `pkg-config --cflags --libs quill`
 * and include <quill/quill.h>. */
#ifndef QUILL_H
#define QUILL_H

#include "protocol/trace.h"
#include "protocol/frame.h"
#include "protocol/cipher.h"
#include "protocol/print_commands.h"
#include "protocol/device_commands.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_json.h"
#include "protocol/status_text.h"
#include "transfer/huffman.h"
#include "transfer/compressed_image.h"
#include "transfer/plain_image.h"
#include "transfer/image_print.h"
#include "imaging/color_reduction.h"
#include "imaging/halftone.h"
#include "imaging/tone.h"
#include "imaging/print_image.h"
#include "imaging/realtime_grey.h"
#include "device/device_status.h"
#include "device/link.h"
#include "device/session.h"
#include "device/decoder_lock.h"
#include "device/printer_condition.h"

#endif
