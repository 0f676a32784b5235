/* ddr2init: the memory-initialisation flash image as platform firmware
   calls it. The image runs in place from flash and has one entry,
   mem_init, called once per boot before any DRAM is usable, on the
   caller's stack, with an input record the caller fills and an output
   record the module fills at the end of a full boot. docs/integration.md
   tells what the platform must have done before the call and what the call
   leaves behind.

   Freestanding C11 (or C++11 and later) for the 32-bit x86 caller: only
   <stddef.h> and <stdint.h>. */
#ifndef DDR2INIT_MEM_INIT_H
#define DDR2INIT_MEM_INIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The image: 0xFFF0 bytes placed at DDR2INIT_IMAGE_BASE (the last 64 KB
   below 4 GB, up to the reset vector), run in place; mem_init is at
   DDR2INIT_ENTRY (also the ELF's entry and its symbol mem_init). */
#define DDR2INIT_IMAGE_BASE 0xFFFF0000u
#define DDR2INIT_IMAGE_BYTES 0xFFF0u
#define DDR2INIT_ENTRY 0xFFFF0000u
/* Stack the call needs below its return address (the module uses at most
   about 400 bytes; its tests hold it to this). */
#define DDR2INIT_STACK_BYTES 512u

/* MemInitInput.boot_mode: the resume path (configuration from CMOS); any
   other value is the full path (configuration from the DIMMs' SPD). */
#define DDR2INIT_BOOT_MODE_RESUME 1u
/* MemInitInput.alt_mode_select: the alternative timing, drive and latency
   tables. */
#define DDR2INIT_ALT_MODE_SELECT 2u

/* Filled by the caller. Byte offsets are part of the contract; multi-byte
   values are little-endian; the reserved bytes are not read. */
typedef struct MemInitInput {
  uint8_t boot_mode;       /* 0: DDR2INIT_BOOT_MODE_RESUME, else full path */
  uint8_t reserved_1[3];   /* 1..3 */
  uint8_t saved[16];       /* 4..19: on the resume path the module writes the CMOS block here */
  uint8_t reserved_20[16]; /* 20..35 */
  uint16_t gfx_mem_mb;     /* 36: graphics memory, at most 8 MB */
  uint8_t reserved_38[2];  /* 38, 39 */
  uint16_t gtt_mem_mb;     /* 40: graphics translation table, at most 8 MB */
  uint8_t reserved_42[2];  /* 42, 43 */
  uint32_t pci_hole_mb;    /* 44: PCI hole below 4 GB in MB; 0 stands for 1024 */
  uint8_t freq_override;   /* 48: 0 automatic, 1..3 for 533, 667, 800 MT/s (full path) */
  uint8_t cas_override;    /* 49: 0 automatic, else CAS latency - 2 */
  uint8_t trcd_override;   /* 50: 0 automatic, else tRCD in clocks */
  uint8_t trp_override;    /* 51: 0 automatic, else tRP in clocks */
  uint8_t tras_override;   /* 52: 0 automatic, else tRAS in clocks */
  uint8_t alt_mode_select; /* 53: DDR2INIT_ALT_MODE_SELECT, else off */
  uint8_t trfc_override;   /* 54: 0 automatic, else the tRFC field */
  uint8_t reserved_55;     /* 55 */
} MemInitInput;

/* Written by the module only at the end of the full path; a resume boot
   leaves it as the caller left it. The reserved bytes are never written. */
typedef struct MemInitOutput {
  uint32_t dimm_size_mb[4]; /* 0, 4, 8, 12: DIMM 0..3 in MB, 0 for an empty slot */
  uint8_t saved[16];        /* 16..31: the configuration block, as written to CMOS */
  uint8_t reserved_32[16];  /* 32..47 */
  uint8_t no_interleave;    /* 48: 1 when the channels are stacked, not interleaved */
  uint8_t zero_49;          /* 49: written as 0 */
  uint8_t freq;             /* 50: frequency index in use: 1, 2, 3 for 533, 667, 800 MT/s */
  uint8_t reserved_51;      /* 51 */
} MemInitOutput;

#ifdef __cplusplus
#define DDR2INIT_LAYOUT(cond, what) static_assert(cond, what)
#else
#define DDR2INIT_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
DDR2INIT_LAYOUT(sizeof(MemInitInput) == 56, "MemInitInput is 56 bytes");
DDR2INIT_LAYOUT(offsetof(MemInitInput, saved) == 4, "MemInitInput.saved at byte 4");
DDR2INIT_LAYOUT(offsetof(MemInitInput, gfx_mem_mb) == 36, "MemInitInput.gfx_mem_mb at byte 36");
DDR2INIT_LAYOUT(offsetof(MemInitInput, gtt_mem_mb) == 40, "MemInitInput.gtt_mem_mb at byte 40");
DDR2INIT_LAYOUT(offsetof(MemInitInput, pci_hole_mb) == 44, "MemInitInput.pci_hole_mb at byte 44");
DDR2INIT_LAYOUT(offsetof(MemInitInput, freq_override) == 48, "MemInitInput.freq_override at byte 48");
DDR2INIT_LAYOUT(offsetof(MemInitInput, trfc_override) == 54, "MemInitInput.trfc_override at byte 54");
DDR2INIT_LAYOUT(sizeof(MemInitOutput) == 52, "MemInitOutput is 52 bytes");
DDR2INIT_LAYOUT(offsetof(MemInitOutput, saved) == 16, "MemInitOutput.saved at byte 16");
DDR2INIT_LAYOUT(offsetof(MemInitOutput, no_interleave) == 48, "MemInitOutput.no_interleave at byte 48");
DDR2INIT_LAYOUT(offsetof(MemInitOutput, freq) == 50, "MemInitOutput.freq at byte 50");
#undef DDR2INIT_LAYOUT

/* The call: cdecl (arguments on the stack, the caller pops them; EBX, ESI,
   EDI, EBP and ESP preserved; EAX, ECX, EDX and the flags not), whatever
   the caller's own default (-mregparm, -mrtd). No result. */
#if defined(__GNUC__) && defined(__i386__)
#define DDR2INIT_CALL __attribute__((cdecl, regparm(0)))
#else
#define DDR2INIT_CALL
#endif
void DDR2INIT_CALL mem_init(MemInitInput* input, MemInitOutput* output);
/* For a caller that does not link against the image's ELF: the entry by
   its address. */
typedef void(DDR2INIT_CALL* MemInitEntry)(MemInitInput* input, MemInitOutput* output);
#define DDR2INIT_MEM_INIT ((MemInitEntry)(uintptr_t)DDR2INIT_ENTRY)

#ifdef __cplusplus
}
#endif

#endif /* DDR2INIT_MEM_INIT_H */
