/* Start-up's and the PLT's code before the program's own, beside the code
   listed first in hot_code.txt: every call into a shared library passes
   through the PLT, so at the end of the code it kept one more stretch of
   the program resident. lld only (see CMakeLists.txt). */
SECTIONS
{
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;
