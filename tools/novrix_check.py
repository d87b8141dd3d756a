#!/usr/bin/env python3
"""Reads a NOVRIX data file (.DAT) or index file (.IDX) on its own and checks the invariants of
docs/data-file-format.md and docs/index-file-format.md.

Usage: novrix_check.py FILE.DAT
       novrix_check.py FILE.IDX   (the data file beside it gives the fields and the encryption)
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
    offset, blobs, names, fields = 9, 0, [], {}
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
        fields.setdefault(number, (field_type, sub_type, physical_size(field_type, declared)))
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
    summary["_fields"] = fields
    return errors, summary


PAGE = 4096
PAGE_DATA = 4083


def indexed_size(field):
    field_type, _, size = field
    return 8 if field_type == 8 else size


def check_index(data, fields, encrypted, language):
    """The invariants of docs/index-file-format.md; `fields` maps field numbers to (type, subtype, size)."""
    errors = []
    if len(data) < PAGE:
        return ["file shorter than the 4096-byte header"], {}
    if encrypted:
        data = b"".join(unscramble(data[i:i + PAGE], *RECORD_SEEDS) for i in range(0, len(data), PAGE))
    stamp, version, next_ending, count = struct.unpack_from("<I4xBIB", data, 0)
    pages = next_ending - 1
    summary = {"version": version, "indexes": count, "pages": pages, "stamp": stamp}
    if version != 5:
        errors.append("version %d, expected 5" % version)
    if len(data) != PAGE * max(next_ending, 1):
        errors.append("file holds %d bytes, the header counts %d pages" % (len(data), pages))
    if count > 30:
        return errors + ["index count %d above 30" % count], summary
    no_primary = data[3978] != 0
    owner = {}
    names = []

    def page_ok(n):
        return n == 0 or (next_ending > 1 and n <= pages and PAGE * (n + 1) <= len(data))

    for slot in list(range(count + 1)) + [31, 32]:
        base = 14 + slot * 120
        d = data[base:base + 120]
        name = short_string(d, 0, 30)
        key_size, descending, nocase, unique, compression, field_count = struct.unpack_from("<HBBBBB", d, 31)
        key_fields = struct.unpack_from("<16H", d, 54)
        root, free, data_root = struct.unpack_from("<II", d, 86) + struct.unpack_from("<I", d, 96)
        counts = d[100] == 0 and slot != 32
        label = "index %d (%s)" % (slot, name.decode("cp1252", "replace"))
        if d[101] != 0:
            errors.append("%s: temporary index on disk" % label)
        if compression > 3:
            errors.append("%s: compression %d" % (label, compression))
            continue
        if slot == 0 and (name or not (no_primary or unique)):
            errors.append("%s: named or not unique" % label)
        if 1 <= slot <= 30:
            trimmed = name.strip(bytes(range(33)))
            if not trimmed or not is_alpha(trimmed[0]):
                errors.append("%s: invalid name" % label)
            if upper_us(trimmed) in names:
                errors.append("%s: duplicate name" % label)
            names.append(upper_us(trimmed))
        segments, listed = 0, [n for n in key_fields]
        if field_count > 16:
            errors.append("%s: %d key fields" % (label, field_count))
        for i, n in enumerate(listed):
            if n == 0:
                if any(listed[i:]):
                    errors.append("%s: gap in the key fields" % label)
                break
            if n not in fields:
                if not (slot == 0 and no_primary):
                    errors.append("%s: key field %d is no field" % (label, n))
                break
            field = fields[n]
            if slot == 32 and not (field[0] == 1 or (field[0] == 3 and field[1] == 22)):
                errors.append("%s: text index over field %d" % (label, n))
            if slot != 32 and field[0] == 3:
                errors.append("%s: BLOB key field %d" % (label, n))
            segments += indexed_size(field) + 1
        if slot <= 30 and not (slot == 0 and no_primary):
            if not 1 <= segments <= 522:
                errors.append("%s: key segments of %d bytes" % (label, segments))
            expected = segments + (0 if unique or slot == 0 else 4)
            if key_size != expected:
                errors.append("%s: key size %d, the fields give %d" % (label, key_size, expected))
        for what, n in (("root", root), ("free", free), ("data root", data_root)):
            if not page_ok(n):
                errors.append("%s: %s page %d outside the file" % (label, what, n))
        if key_size == 0 and root != 0:
            errors.append("%s: pages without a key size" % label)
            continue
        if page_ok(root) and root:
            order = 0 if slot == 32 or (language != 0 and slot != 31) else (-1 if descending else 1)
            walk_tree(data, label, order, root, key_size, unique, compression, counts, owner, errors)
        seen = set()
        n = free
        while n and n != next_ending and page_ok(n) and n not in seen:
            seen.add(n)
            if n in owner:
                errors.append("%s: free page %d also belongs to %s" % (label, n, owner[n]))
            owner[n] = label + " free chain"
            n = struct.unpack_from("<I", data, n * PAGE + 7)[0]
        n = data_root
        while n and page_ok(n) and n not in owner:
            owner[n] = label + " data pages"
            if data[n * PAGE] != 4:
                errors.append("%s: data page %d of type %d" % (label, n, data[n * PAGE]))
            n = struct.unpack_from("<I", data, n * PAGE + 7)[0]
    lost = [n for n in range(1, pages + 1) if n not in owner]
    if lost:
        errors.append("%d pages belong to no index (first %d)" % (len(lost), lost[0]))
    return errors, summary


def decode_page(data, n, key_size, unique, compression, counts):
    """(type, left, right, entries) of page n; entries are (key, number, lower count). Raises ValueError."""
    raw = data[n * PAGE:(n + 1) * PAGE]
    page_type, count, left, right, used = struct.unpack_from("<BHIIH", raw, 0)
    if page_type > 3:
        raise ValueError("type %d" % page_type)
    body = raw[13:]
    entries = []
    leaf = page_type in (2, 3)
    if not leaf or compression == 0:
        width = key_size + (8 if not leaf and counts else 4)
        if count * width > PAGE_DATA:
            raise ValueError("%d entries do not fit" % count)
        for i in range(count):
            e = body[i * width:(i + 1) * width]
            lower = struct.unpack_from("<I", e, key_size + 4)[0] if not leaf and counts else 1
            entries.append((e[:key_size], struct.unpack_from("<I", e, key_size)[0], lower))
        return page_type, left, right, entries
    suffix = 0 if unique else min(4, key_size)
    core = key_size - suffix
    at, previous = 0, b""
    for i in range(count):
        d = body[at] if compression & 1 else 0
        at += 1 if compression & 1 else 0
        t = body[at] if compression & 2 else 0
        at += 1 if compression & 2 else 0
        if d > key_size or d > 254 or t > 254 or (i == 0 and d) or (t != 0 if d >= core else t > core - d):
            raise ValueError("entry %d: d %d t %d" % (i + 1, d, t))
        if d >= core:
            stored = body[at:at + key_size - d]
            key = previous[:d] + stored
            at += key_size - d
        else:
            stored = body[at:at + core - t - d]
            at += core - t - d
            tail = body[at:at + suffix]
            at += suffix
            key = previous[:d] + stored + bytes(t) + tail
        number = body[at:at + 4]
        at += 4
        if at > PAGE_DATA or len(key) != key_size:
            raise ValueError("entries run past the page")
        entries.append((key, struct.unpack("<I", number)[0], 1))
        previous = key
    if used != at:
        raise ValueError("bytes used %d, the entries take %d" % (used, at))
    return page_type, left, right, entries


def walk_tree(data, label, order, root, key_size, unique, compression, counts, owner, errors):
    """Checks one tree; `order` is 1 or -1 when keys compare as bytes (ascending or descending), 0 when the
    table's locale orders them and only their distinctness is checked here."""
    levels = []

    def visit(n, depth):
        """Leaf count and first key of the subtree at page n, or None when it cannot be read."""
        if n in owner:
            errors.append("%s: page %d reached twice (also %s)" % (label, n, owner[n]))
            return None
        owner[n] = label
        try:
            page_type, left, right, entries = decode_page(data, n, key_size, unique, compression, counts)
        except ValueError as problem:
            errors.append("%s: page %d: %s" % (label, n, problem))
            return None
        if (page_type in (0, 3)) != (depth == 0):
            errors.append("%s: page %d of type %d at depth %d" % (label, n, page_type, depth))
        while len(levels) <= depth:
            levels.append([])
        levels[depth].append((n, left, right, entries[0][0] if entries else None, entries[-1][0] if entries else None))
        if not entries:
            errors.append("%s: page %d is empty" % (label, n))
            return 0, None
        for a, b in zip(entries, entries[1:]):
            if (order > 0 and not a[0] < b[0]) or (order < 0 and not a[0] > b[0]) or a[0] == b[0]:
                errors.append("%s: keys out of order in page %d" % (label, n))
                break
        leaf = page_type in (2, 3)
        capacity = 0 if leaf and compression else PAGE_DATA // (key_size + (8 if not leaf and counts else 4))
        if depth and capacity and len(entries) < capacity // 2:
            errors.append("%s: page %d holds %d of %d entries" % (label, n, len(entries), capacity))
        if leaf:
            return len(entries), entries[0][0]
        total = 0
        for key, child, lower in entries:
            below = visit(child, depth + 1) if 0 < child < len(data) // PAGE else None
            if below is None:
                continue
            if below[1] is not None and below[1] != key:
                errors.append("%s: key of child %d in page %d differs from its first key" % (label, child, n))
            if counts and below[0] != lower:
                errors.append("%s: lower count %d of child %d, the subtree holds %d" % (label, lower, child, below[0]))
            total += below[0]
        return total, entries[0][0]

    visit(root, 0)
    for depth, level in enumerate(levels):
        for i, (n, left, right, _, _) in enumerate(level):
            if left != (level[i - 1][0] if i else 0) or right != (level[i + 1][0] if i + 1 < len(level) else 0):
                errors.append("%s: sibling links of page %d at depth %d" % (label, n, depth))


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    name = argv[1]
    with open(name, "rb") as handle:
        data = handle.read()
    if name.upper().endswith(".IDX"):
        data_name = name[:-4] + (".DAT" if name.endswith(".IDX") else ".dat")
        with open(data_name, "rb") as handle:
            table = handle.read()
        table_errors, table_summary = check(table)
        if table_errors:
            print("error: the data file beside the index file fails its own check")
        language = struct.unpack_from("<H", table, 103)[0] if len(table) >= 105 else 0
        errors, summary = check_index(data, table_summary.get("_fields", {}), len(table) > 86 and table[86] != 0,
                                      language)
    else:
        errors, summary = check(data)
    summary.pop("_fields", None)
    for key, value in summary.items():
        print("%s: %s" % (key, value))
    for error in errors:
        print("error: " + error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
