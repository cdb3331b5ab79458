/* The program's layout around the code hot_code.txt orders (lld only, see
   CMakeLists.txt). Start-up's code and the PLT go before the program's
   own code: every call into a shared library passes through the PLT, and
   at the end of the code it kept one more stretch of the program resident.
   The unwinding tables go after the code: read only when an exception is
   thrown, they no longer share pages with the symbols and constants read
   at every start. */
SECTIONS
{
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;
SECTIONS
{
  .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
  .eh_frame_hdr : { *(.eh_frame_hdr) }
  .eh_frame : { KEEP(*(.eh_frame)) }
} INSERT AFTER .text;
