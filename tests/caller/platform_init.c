/* A platform firmware's memory step, written against the installed header
   only: it fills the input record by field name, calls the image, and
   leaves what it reads back through the header's names in the output
   record's reserved bytes 32..39, where the test looks for them. */
#include <ddr2init/mem_init.h>

void platform_memory_init(MemInitInput* in, MemInitOutput* out) {
  in->gfx_mem_mb = 8;
  in->gtt_mem_mb = 2;
  in->pci_hole_mb = 512;
  mem_init(in, out);
  uint32_t total = 0;
  for (unsigned i = 0; i < 4; ++i) total += out->dimm_size_mb[i];
  for (unsigned i = 0; i < 4; ++i) out->reserved_32[i] = (uint8_t)(total >> (8 * i));
  out->reserved_32[4] = out->freq;
  out->reserved_32[5] = out->no_interleave;
  out->reserved_32[6] = out->saved[0];
  out->reserved_32[7] = in->boot_mode;
}
