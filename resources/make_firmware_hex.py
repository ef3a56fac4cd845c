#!/usr/bin/env python3
"""Writes firmware.hex, the synthetic firmware of version 1.25 that the built-in image carries.

Run once by hand (python3 make_firmware_hex.py > firmware.hex); the build uses the committed
firmware.hex and not this script. 32 KiB in three runs: 0x00000-0x04FFF (the information block
4B 56 01 02 05, a name and pseudo-random "code"), 0x08000-0x08F59 (a table) and 0x0FF00-0x11FA5
(pseudo-random data across the boundary between the banks).
"""

RUNS = [(0x00000, 0x5000), (0x08000, 0x0F5A), (0x0FF00, 0x20A6)]


def contents():
    memory = {}
    seed = 125
    for start, size in RUNS:
        for address in range(start, start + size):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            value = (seed >> 16) & 0xFF
            if 0x08000 <= address < 0x08F5A:
                value = (address * 7 + (address >> 8)) & 0xFF
            memory[address] = value
    head = bytes([0x4B, 0x56, 0x01, 0x02, 0x05]) + b"Korvo synthetic firmware 1.25 EN\0"
    for offset, value in enumerate(head):
        memory[offset] = value
    return memory


def line(address, kind, data):
    record = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + bytes(data)
    return ":" + (record + bytes([-sum(record) & 0xFF])).hex().upper()


def main():
    memory = contents()
    lines, base = [], None
    for address in sorted(memory):
        if address % 16 and address - 1 in memory:
            continue
        if address >> 16 != base:
            base = address >> 16
            lines.append(line(0, 0x04, [base >> 8, base & 0xFF]))
        data = [memory[a] for a in range(address, address + 16) if a in memory
                and a >> 16 == base]
        lines.append(line(address & 0xFFFF, 0x00, data))
    lines.append(line(0, 0x01, []))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
