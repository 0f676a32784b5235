#!/usr/bin/env python3
"""Writes tools/module/register_names_table.inc: the names the module's units give
their registers, for ddr2init's trace annotate and boot --regs.

Run it after a unit names, renames or moves a register (the test
CliRegs.EveryNameIsTheModulesOwn fails until then):

    python3 scripts/register_names.py

It reads the typed registers of firmware/ (McReg/ChReg/HbReg/D31f0Reg/
D31f3Reg members, "Struct::member"), the registers with fields (a type
derived from McFields/ChFields/HbFields/D31f0Fields/D31f3Fields, with its
fields "static constexpr F<shift, width> name{};", and the registers of that
type), the plain offsets whose comment names their space ("// MC", "// CH",
...), and the shared catalogue ddr2/registers.hpp, which the table takes from
the typed registers themselves so that the compiler checks it. The fields of
every register that has them go into a table of their own (kFields).
"""
import glob
import os
import re

# Structs of offsets from a base (a signal group's registers): the tool
# names them by base and index itself (tools/module/register_names.cpp).
RELATIVE = {'GroupRegs'}
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH = {'u8': 1, 'u16': 2, 'u32': 4}
SPACE = {'Mc': 'mc', 'Ch': 'ch', 'Hb': 'hb', 'D31f0': 'd31f0', 'D31f3': 'd31f3',
         'MC': 'mc', 'CH': 'ch', 'HB': 'hb', 'D31F0': 'd31f0', 'D31F3': 'd31f3'}

TYPED = re.compile(r'\s*(?:static )?constexpr (Mc|Ch|Hb|D31f0|D31f3)Reg<(u8|u16|u32)> (\w+)'
                   r'(?:\{(0x[0-9A-Fa-f]+)\}| = (\w+)::(\w+));')
MULTI = re.compile(r'\s*(?:static )?constexpr (Mc|Ch|Hb|D31f0|D31f3)Reg<(u8|u16|u32)> '
                   r'(\w+\{0x[0-9A-Fa-f]+\}(?:, \w+\{0x[0-9A-Fa-f]+\})+);')
ARRAY = re.compile(r'\s*(?:static )?constexpr (Mc|Ch|Hb|D31f0|D31f3)Reg<(u8|u16|u32)> (\w+)\[\w+\] = \{(.*)')
ELEMENT = re.compile(r'\{(0x[0-9A-Fa-f]+)\}|(\w+::\w+)')
LAYOUT = re.compile(r'(\s*)struct (\w+) : (Mc|Ch|Hb|D31f0|D31f3)Fields<(u8|u16|u32), \2> \{(\};)?')
FIELD = re.compile(r'\s*static constexpr F<(\d+), (\d+)> (\w+)\{\};')
LAYOUT_REG = re.compile(r'\s*(?:static )?constexpr (\w+) (\w+)\{(0x[0-9A-Fa-f]+)\};')
LAYOUT_ARRAY = re.compile(r'\s*(?:static )?constexpr (\w+) (\w+)\[\w+\] = \{(.*)')
PLAIN = re.compile(r'\s*static constexpr u32 (\w+)(\[\d+\])? = (\{[^}]*\}|0x[0-9A-Fa-f]+);'
                   r'\s*//\s*(MC|CH|HB|D31F0|D31F3)\b')


def main():
    files = []
    for d in ['core', 'spd', 'saved', 'controller', 'training']:
        files += sorted(glob.glob(os.path.join(ROOT, 'firmware', d, '*.cpp')))
    files += sorted(glob.glob(os.path.join(ROOT, 'firmware', 'include', 'ddr2', '*.hpp')))
    units, catalogue, known = [], [], {}
    layouts = {}   # register type -> (space, width, [(field, shift, width)])
    fields = []    # (space, offset, width, register, field, shift, field width)

    def add(row, is_catalogue, layout=None):
        (catalogue if is_catalogue else units).append(row)
        if layout is not None:
            for name, shift, bits in layout[2]:
                fields.append(row + (name, shift, bits))

    for path in files:
        is_catalogue = os.path.basename(path) == 'registers.hpp'
        struct = None
        pending = []
        layout, layout_end = None, None
        array = None  # a table of registers with fields, until its end
        for line in open(path):
            m = re.match(r'\s*struct (\w+) \{', line)
            if m:
                struct = m.group(1)
            if line.startswith('};'):
                struct = None
            if struct in RELATIVE:
                continue
            m = LAYOUT.match(line)
            if m:
                indent, name, space, width, closed = m.groups()
                layouts[name] = (SPACE[space], WIDTH[width], [])
                if not closed:
                    layout, layout_end = name, indent + '};'
                continue
            if layout is not None:
                m = FIELD.match(line)
                if m:
                    layouts[layout][2].append((m.group(3), int(m.group(1)), int(m.group(2))))
                if line.rstrip() == layout_end:
                    layout = None
                continue
            m = LAYOUT_REG.match(line)
            if m and m.group(1) in layouts:
                kind, name, offset = m.groups()
                space, width, _ = layouts[kind]
                qualified = f'{struct}::{name}' if struct else name
                known[qualified] = int(offset, 16)
                add((space, int(offset, 16), width, qualified), is_catalogue, layouts[kind])
                continue
            m = LAYOUT_ARRAY.match(line)
            if m and m.group(1) in layouts:
                kind, name, text = m.groups()
                qualified = f'{struct}::{name}' if struct else name
                array = [kind, qualified, text]
            elif array is not None:
                array[2] += line
            if array is not None:
                if '};' in array[2]:
                    kind, qualified, text = array
                    space, width, _ = layouts[kind]
                    text = text[:text.index('};')]
                    for i, (off, ref) in enumerate(ELEMENT.findall(text)):
                        offset = int(off, 16) if off else known.get(ref)
                        if offset is None:
                            continue
                        add((space, offset, width, f'{qualified}[{i}]'), is_catalogue, layouts[kind])
                    array = None
                continue
            m = MULTI.match(line)
            if m and not TYPED.match(line):
                # Several registers in one declaration: "r5dc{0x5DC}, r5d8{0x5D8}".
                space, width, decls = m.groups()
                for name, off in re.findall(r'(\w+)\{(0x[0-9A-Fa-f]+)\}', decls):
                    qualified = f'{struct}::{name}' if struct else name
                    known[qualified] = int(off, 16)
                    row = (SPACE[space], int(off, 16), WIDTH[width], qualified)
                    (catalogue if is_catalogue else units).append(row)
                continue
            m = TYPED.match(line)
            if m:
                space, width, name, offset, ref_struct, ref_name = m.groups()
                qualified = f'{struct}::{name}' if struct else name
                if offset is None:
                    target = known.get(f'{ref_struct}::{ref_name}')
                    if target is None:
                        continue
                    offset = target
                else:
                    offset = int(offset, 16)
                known[qualified] = offset
                row = (SPACE[space], offset, WIDTH[width], qualified)
                (catalogue if is_catalogue else units).append(row)
                continue
            m = ARRAY.match(line)
            if m:
                # A table of registers, on this line and the next ones.
                space, width, name, rest = m.groups()
                text = rest
                qualified = f'{struct}::{name}' if struct else name
                pending.append((space, width, qualified, text))
                if '};' not in text:
                    continue
            if pending and not m:
                pending[-1] = pending[-1][:3] + (pending[-1][3] + line,)
            if pending and '};' in pending[-1][3]:
                space, width, qualified, text = pending.pop()
                text = text[:text.index('};')]
                for i, (off, ref) in enumerate(ELEMENT.findall(text)):
                    offset = int(off, 16) if off else known.get(ref)
                    if offset is None:
                        continue
                    row = (SPACE[space], offset, WIDTH[width], f'{qualified}[{i}]')
                    (catalogue if is_catalogue else units).append(row)
                continue
            m = PLAIN.match(line)
            if m and struct and struct != 'AddressMap':
                name, array, value, space = m.groups()
                offsets = [int(v, 16) for v in re.findall(r'0x[0-9A-Fa-f]+', value)]
                for i, off in enumerate(offsets):
                    units.append((SPACE[space], off, 0,
                                  f'{struct}::{name}[{i}]' if array else f'{struct}::{name}'))
    out = ['// Written by scripts/register_names.py from firmware/; do not edit.',
           '// The registers of the units\' own register structs (width 0: a plain',
           '// offset the unit reaches at more than one width).',
           'constexpr RegisterName kNames[] = {']
    for space, off, width, name in sorted(set(units)):
        out.append(f'    {{Space::{space}, 0x{off:03X}, {width}, "{name}"}},')
    out += ['};', '',
            '// The module\'s shared register catalogue (ddr2/registers.hpp), from the',
            '// typed registers themselves.',
            'constexpr RegisterName kCatalogue[] = {']
    for space, off, width, name in catalogue:
        out.append(f'    entry(ddr2::{name}, "{name}"),')
    out.append('};')
    out += ['',
            '// The fields of the registers that have them, as the module declares',
            '// them: register, field name, lowest bit and width.',
            'struct RegisterField {',
            '  Space space;',
            '  unsigned offset;',
            '  unsigned width;',
            '  const char* reg;',
            '  const char* field;',
            '  unsigned shift;',
            '  unsigned bits;',
            '};',
            '[[maybe_unused]] constexpr RegisterField kFields[] = {']
    for space, off, width, reg, name, shift, bits in sorted(set(fields)):
        out.append(f'    {{Space::{space}, 0x{off:03X}, {width}, "{reg}", "{name}", {shift}, {bits}}},')
    out.append('};')
    with open(os.path.join(ROOT, 'tools', 'module', 'register_names_table.inc'), 'w') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
