/* Flat image that runs in place from flash in the last 64 KB below 4 GB,
   up to the 16 bytes at 0xFFFFFFF0 that belong to the reset vector of the
   platform firmware. Code and constants only: the module keeps no writable
   data of its own. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(mem_init)

MEMORY
{
  FLASH (rx) : ORIGIN = 0xFFFF0000, LENGTH = 0xFFF0
}

SECTIONS
{
  .text : {
    KEEP(*(.text.mem_init))
    *(.text .text.*)
  } > FLASH
  .rodata : {
    *(.rodata .rodata.*)
  } > FLASH
  .data : { *(.data .data.*) } > FLASH
  .bss : { *(.bss .bss.* COMMON) } > FLASH
  .fill : {
    FILL(0xFF);
    . = ORIGIN(FLASH) + LENGTH(FLASH) - 1;
    BYTE(0xFF);
  } > FLASH
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) *(.got*) }
}

ASSERT(SIZEOF(.data) == 0, "the module must not have writable data")
ASSERT(SIZEOF(.bss) == 0, "the module must not have mutable globals")
