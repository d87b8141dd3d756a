#!/usr/bin/env python3
"""Reads a NOVRIX data file (.DAT) on its own and checks the invariants of docs/data-file-format.md.

Usage: novrix_check.py FILE.DAT
Prints a summary and exits 0 when every invariant holds; prints each violation and exits 1 otherwise.
Standard library only.
"""
import struct
import sys

HEADER_SIZE = 127
FIELD_SIZE = 768
RECORD_SEEDS = (0x17, 0xE9)
MAX_FIELDS = 1024
MAX_BLOB_FIELDS = 128


def unscramble(data, low, high):
    if len(data) & 0xFFFF == 0:
        return bytes(data)
    return bytes(b ^ ((low + i) & 0xFF) ^ ((high - i) & 0xFF) for i, b in enumerate(data))


def short_string(data, offset, capacity):
    length = min(data[offset], capacity)
    return data[offset + 1:offset + 1 + length]


def physical_size(field_type, declared):
    if field_type == 1:
        return declared + 1
    if field_type in (2, 6, 10, 13):
        return 4
    if field_type in (3, 7, 11, 18):
        return 8
    if field_type in (4, 5, 12):
        return 2
    if field_type == 8:
        return 34
    if field_type == 14:
        return 10
    return declared


def is_alpha(byte):
    return 65 <= byte <= 90 or 97 <= byte <= 122 or byte == 95 or 128 <= byte <= 254


def upper_us(name):
    return bytes(b - 32 if 97 <= b <= 122 or (224 <= b <= 254 and b != 247) else b for b in name)


def check(data):
    errors = []
    if len(data) < HEADER_SIZE:
        return ["file shorter than the 127-byte header"], {}
    (stamp, blob_block, version, next_free, next_physical, last_id, record_size, field_count,
     blob_fields) = struct.unpack_from("<IIBIIIHHH", data, 0)
    encrypted = data[86] != 0
    language, sort = struct.unpack_from("<HH", data, 103)
    summary = {"version": version, "fields": field_count, "record size": record_size,
               "records": next_physical - 1, "encrypted": encrypted, "stamp": stamp}
    if version != 5:
        errors.append("version %d, expected 5" % version)
    if field_count > MAX_FIELDS:
        return errors + ["%d fields, at most %d" % (field_count, MAX_FIELDS)], summary
    data_start = HEADER_SIZE + field_count * FIELD_SIZE
    if len(data) < data_start:
        return errors + ["file ends inside the field definitions"], summary
    block_size = 512 if blob_block == 0 else blob_block & 0xFFFF
    if block_size < 64:
        errors.append("BLOB block size %d below 64" % block_size)
    if data[124:127] != b"\0\0\0":
        errors.append("reserved header bytes are not zero")
    if not encrypted and data[87] != 0:
        errors.append("a plain table carries a password")

    block = data[HEADER_SIZE:data_start]
    if encrypted:
        block = unscramble(block, *RECORD_SEEDS)
    offset, blobs, names = 9, 0, []
    for i in range(field_count):
        image = block[i * FIELD_SIZE:(i + 1) * FIELD_SIZE]
        number = struct.unpack_from("<H", image, 0)[0]
        name = short_string(image, 2, 30).strip(bytes(range(33)))
        field_type, sub_type, declared, decimals = image[84], image[85], image[86], image[87]
        field_offset = struct.unpack_from("<H", image, 90)[0]
        label = "field %d (%s)" % (i + 1, name.decode("cp1252", "replace"))
        if number != i + 1:
            errors.append("%s: number %d" % (label, number))
        if not name or not is_alpha(name[0]) or len(name) > 30:
            errors.append("%s: invalid name" % label)
        if upper_us(name) in names:
            errors.append("%s: duplicate name" % label)
        names.append(upper_us(name))
        if field_type == 0:
            errors.append("%s: type 0" % label)
        if field_type in (1, 9, 15):
            if not 1 <= declared <= 250:
                errors.append("%s: declared size %d" % (label, declared))
        elif declared != 0:
            errors.append("%s: declared size on a type without one" % label)
        if field_type != 8 and decimals != 0:
            errors.append("%s: decimals on a type without them" % label)
        if image[460:] != bytes(FIELD_SIZE - 460):
            errors.append("%s: reserved bytes are not zero" % label)
        if field_type == 3:
            blobs += 1
        if field_type == 6 and sub_type == 29:
            if field_offset != 5:
                errors.append("%s: auto-increment offset %d" % (label, field_offset))
            continue
        if field_offset != offset:
            errors.append("%s: offset %d, expected %d" % (label, field_offset, offset))
        offset += physical_size(field_type, declared) + 1
    if record_size != offset:
        errors.append("record size %d, the definitions give %d" % (record_size, offset))
    if blob_fields != blobs or blobs > MAX_BLOB_FIELDS:
        errors.append("BLOB field count %d, the definitions hold %d" % (blob_fields, blobs))
    if record_size:
        tail = len(data) - data_start
        if tail % record_size:
            errors.append("file ends inside a record")
        if next_physical != tail // record_size + 1:
            errors.append("header counts %d records, the file holds %d" % (next_physical - 1, tail // record_size))
        if next_free > tail // record_size:
            errors.append("next free record %d beyond the last record" % next_free)
        if last_id > 0x7FFFFFFF:
            errors.append("last record ID %d beyond 2147483647" % last_id)
    return errors, summary


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as handle:
        data = handle.read()
    errors, summary = check(data)
    for key, value in summary.items():
        print("%s: %s" % (key, value))
    for error in errors:
        print("error: " + error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
