#!/usr/bin/env python3
"""Reads a NOVRIX data file (.DAT), index file (.IDX), BLOB file (.BLB) or journal (.JNL) on its own and checks the
invariants of docs/data-file-format.md, docs/index-file-format.md, docs/blob-file-format.md and
docs/journal-format.md.

Usage: novrix_check.py --help
       novrix_check.py FILE.DAT   (the header, the definitions and the records; the index file beside it must exist,
                                   and the BLOB file too when the table has BLOB fields)
       novrix_check.py FILE.IDX   (the data file beside it gives the fields, the encryption and the records: every
                                   index entry is checked against its record and every record against every index)
       novrix_check.py FILE.BLB   (checks the whole table: the data file beside it, and every BLOB reference of its
                                   records against the chains; every block must be in exactly one chain or free)
       novrix_check.py FILE.JNL   (the journal: empty or emptied (no entry magic at its start), or one entry whose
                                   layout and CRC-32 hold; a journal holding an entry is reported as an error: the
                                   table needs recovery by a writer)
       novrix_check.py FILE FILE...  (each file in turn, its report under a line "== FILE")
       novrix_check.py --serve   (for harnesses that check many tables: reads lines of tab-separated file names
                                  from standard input and answers each with the report of those files, as above,
                                  and a last line "== status N", N the exit status they would give)
A data, index or BLOB file whose journal beside it holds an entry is reported too: its files may be half-written.
Prints a summary and exits 0 when every invariant holds (in every file given); prints each violation ("error: ...")
and exits 1 otherwise.
Lines "note: ..." (a tree page below half full) are reported without changing the exit status.
Files beside the given one are found by name, ignoring case. Standard library only.
"""
import os
import struct
import sys
import zlib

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


UPPER_US = {**{b: b - 32 for b in list(range(97, 123)) + list(range(224, 255)) if b != 247},
            0x9A: 0x8A, 0x9C: 0x8C, 0x9E: 0x8E, 0xFF: 0x9F}


def upper_us(text):
    """Windows-1252 text in upper case by the U.S. rules (docs/index-file-format.md, "Keys")."""
    return bytes(UPPER_US.get(b, b) for b in text)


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
    offset, blobs, names, fields, blob_offsets = 9, 0, [], {}, []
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
        if image[247] != 0:
            errors.append("%s: computed flag in a stored table" % label)
        if field_type == 3:
            blobs += 1
            blob_offsets.append((name.decode("cp1252", "replace"), field_offset))
        fields.setdefault(number, (field_type, sub_type, physical_size(field_type, declared), field_offset))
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
    summary["_blobs"] = blob_offsets
    summary["_block_size"] = block_size
    summary["_records"] = data_start, record_size, next_physical - 1
    summary["_header"] = next_free, last_id, language
    return errors, summary


def table_records(table, summary):
    """The records of the data file, unscrambled, as a list (index 0 holds record 1)."""
    start, size, count = summary["_records"]
    encrypted = table[86] != 0
    records = []
    for n in range(1, count + 1):
        record = table[start + (n - 1) * size:start + n * size]
        if len(record) < size:
            break
        records.append(unscramble(record, *RECORD_SEEDS) if encrypted else record)
    return records


def check_records(records, summary, primary):
    """The record rules of docs/data-file-format.md: record IDs, strings, the free-record chain and BLOB values of
    deleted records. `primary` tells whether the index file gives the table a primary index (None: unknown)."""
    errors = []
    next_free, last_id, _ = summary["_header"]
    strings = [(n, f[3], f[2]) for n, f in sorted(summary["_fields"].items()) if f[0] == 1]
    blobs = [offset for _, offset in summary["_blobs"]]
    ids = {}
    for n, record in enumerate(records, 1):
        record_id = struct.unpack_from("<I", record, 5)[0]
        if record[0] != 0:
            if any(offset + 5 <= len(record) and struct.unpack_from("<I", record, offset + 1)[0] for offset in blobs):
                errors.append("record %d: deleted, still holds BLOB blocks" % n)
            continue
        if record_id in ids:
            errors.append("record %d: record ID %d also used by record %d" % (n, record_id, ids[record_id]))
        ids.setdefault(record_id, n)
        for number, offset, size in strings:
            value = record[offset + 1:offset + 1 + size]
            if len(value) == size and record[offset] != 0 and 0 not in value:
                errors.append("record %d field %d: string without its terminating zero" % (n, number))
    if ids and max(ids) > last_id:
        errors.append("last record ID %d below the highest live record ID %d" % (last_id, max(ids)))
    chain, n = set(), next_free
    while n:
        if not 1 <= n <= len(records):
            errors.append("free-record chain leaves the file at %d" % n)
            break
        if n in chain:
            errors.append("free-record chain cycles at record %d" % n)
            break
        if records[n - 1][0] == 0:
            errors.append("free-record chain reaches live record %d" % n)
            break
        chain.add(n)
        n = struct.unpack_from("<I", records[n - 1], 1)[0]
    if primary:
        missed = [n for n, record in enumerate(records, 1) if record[0] != 0 and n not in chain]
        if missed:
            errors.append("%d deleted records are not on the free-record chain (first %d)" % (len(missed), missed[0]))
    return errors


def sibling(name, extension):
    """The file beside `name` with the other extension, found ignoring case; None when there is none."""
    folder, base = os.path.split(name)
    wanted = os.path.splitext(base)[0] + extension
    if os.path.exists(os.path.join(folder, wanted)):
        return os.path.join(folder, wanted)
    for entry in os.listdir(folder or "."):
        if entry.upper() == wanted.upper():
            return os.path.join(folder, entry)
    return None


def read_file(name):
    with open(name, "rb") as handle:
        return handle.read()


def primary_flag(index, encrypted):
    """Whether the index file gives the table a primary index; None when its header cannot be read."""
    if index is None or len(index) < PAGE:
        return None
    header = unscramble(index[:PAGE], *RECORD_SEEDS) if encrypted else index[:PAGE]
    return header[3978] == 0


PAGE = 4096
PAGE_DATA = 4083
SYS_DELETED = 31
SYS_TEXT = 32


def indexed_size(field):
    return 8 if field[0] == 8 else field[2]


def bcd_currency(value):
    """The currency units (value x 10000, the digits after the fourth decimal rounded half up) of a 34-byte BCD
    value; None when the bytes are no valid BCD value."""
    precision, sign_places = value[0], value[1]
    places = sign_places & 0x3F
    if precision > 64 or places > precision:
        return None
    digits = [(value[2 + i // 2] >> 4) if i % 2 == 0 else (value[2 + i // 2] & 15) for i in range(precision)]
    if any(d > 9 for d in digits):
        return None
    units = int("".join(map(str, digits)) or "0")
    if places <= 4:
        units *= 10 ** (4 - places)
    else:
        units, rest = divmod(units, 10 ** (places - 4))
        units += 1 if rest * 2 >= 10 ** (places - 4) else 0
    units = -units if sign_places & 0x80 else units
    return units if -2 ** 63 <= units < 2 ** 63 else None


def flip(value, bits):
    """A signed value as big-endian bytes with the sign bit inverted."""
    return ((value + (1 << (bits - 1))) % (1 << bits)).to_bytes(bits // 8, "big")


def encode_value(field, raw, nocase):
    """The key bytes of one field value (its physical-size bytes from the record) in the field's indexed size; None
    when the value cannot be encoded."""
    field_type, size = field[0], field[2]
    if field_type == 1:
        text = raw[:raw.index(0)] if 0 in raw else raw
        if nocase:
            text = upper_us(text)
        return text + bytes(size - len(text))
    if field_type in (2, 6, 10):
        return flip(struct.unpack("<i", raw[:4])[0], 32)
    if field_type == 5:
        return flip(struct.unpack("<h", raw[:2])[0], 16)
    if field_type in (4, 12):
        return raw[1::-1]
    if field_type in (7, 11):
        bits = struct.unpack("<Q", raw[:8])[0]
        bits = bits | (1 << 63) if struct.unpack("<d", raw[:8])[0] >= 0.0 else ~bits & 0xFFFFFFFFFFFFFFFF
        return bits.to_bytes(8, "big")
    if field_type == 8:
        units = bcd_currency(raw)
        return None if units is None else flip(units, 64)
    if field_type == 18:
        return flip(struct.unpack("<q", raw[:8])[0], 64)
    return bytes(raw[:size])


def record_key(record, definition, fields, language):
    """The key of `record` in the index `definition` (docs/index-file-format.md, "Keys"); None when this reader
    cannot build it (a locale's upper case, a field it does not know, a damaged value)."""
    key = b""
    for number, field_descending in zip(definition["fields"], definition["field descending"]):
        field = fields.get(number)
        if field is None:
            return None
        field_type, sub_type, size, offset = field
        if field_type == 6 and sub_type == 29:
            flag, raw = 1, record[5:9]
        else:
            if offset + 1 + size > len(record):
                return None
            flag = 1 if record[offset] else 0
            raw = record[offset + 1:offset + 1 + size] if flag else bytes(size)
        if definition["nocase"] and field_type == 1 and language != 0:
            return None
        value = encode_value(field, raw, definition["nocase"])
        if value is None:
            return None
        segment = bytes([flag]) + value
        if field_descending and not definition["descending"] and language == 0:
            kept = 1 if field_type == 1 else 0
            segment = bytes(255 - b for b in segment[:len(segment) - kept]) + segment[len(segment) - kept:]
        key += segment
    if not definition["unique"]:
        key += flip(struct.unpack_from("<i", record, 5)[0], 32)
    return key


def read_text_parameters(data, first, page_ok):
    """Reads the text-index parameters from the chain of data pages at `first`; a problem is raised as ValueError."""
    state = {"page": first, "at": 0}
    seen = {first}

    def page_bytes(n):
        if not page_ok(n) or data[n * PAGE] != 4:
            raise ValueError("page %d is no data page" % n)
        return data[n * PAGE + 13:(n + 1) * PAGE]

    def take(count):
        if not 0 <= count <= PAGE_DATA:
            raise ValueError("an item of %d bytes" % count)
        if state["at"] + count > PAGE_DATA:
            following = struct.unpack_from("<I", data, state["page"] * PAGE + 7)[0]
            if following < 1 or following in seen:
                raise ValueError("the chain ends inside the parameters")
            seen.add(following)
            state["page"], state["at"] = following, 0
        body = page_bytes(state["page"])
        item = body[state["at"]:state["at"] + count]
        state["at"] += count
        return item

    page_bytes(first)
    words = struct.unpack("<i", take(4))[0]
    if words < 0:
        raise ValueError("stop-word count %d" % words)
    for _ in range(words):
        take(struct.unpack("<i", take(4))[0])
    for what in ("space", "include"):
        length = struct.unpack("<i", take(4))[0]
        if length != 32:
            raise ValueError("%s characters in %d bytes, not 32" % (what, length))
        take(32)
    # Pages of an earlier, longer stream stay linked behind the last page used.
    n = struct.unpack_from("<I", data, state["page"] * PAGE + 7)[0]
    while n and n not in seen:
        page_bytes(n)
        seen.add(n)
        n = struct.unpack_from("<I", data, n * PAGE + 7)[0]
    if n:
        raise ValueError("the chain of data pages cycles at page %d" % n)
    return seen


def check_index(data, fields, encrypted, language, records=None):
    """The invariants of docs/index-file-format.md; `fields` maps field numbers to (type, subtype, size, offset).
    With the data file's records (unscrambled, record 1 first) every entry is checked against its record. Returns
    errors, summary and notes."""
    errors, notes = [], []
    if len(data) < PAGE:
        return ["file shorter than the 4096-byte header"], {}, notes
    if encrypted:
        data = b"".join(unscramble(data[i:i + PAGE], *RECORD_SEEDS) for i in range(0, len(data), PAGE))
    stamp, version, next_ending, count = struct.unpack_from("<I4xBIB", data, 0)
    live_count = struct.unpack_from("<I", data, 3974)[0]
    pages = next_ending - 1
    summary = {"version": version, "indexes": count, "pages": pages, "stamp": stamp}
    if version != 5:
        errors.append("version %d, expected 5" % version)
    if len(data) != PAGE * max(next_ending, 1):
        errors.append("file holds %d bytes, the header counts %d pages" % (len(data), pages))
    if count > 30:
        return errors + ["index count %d above 30" % count], summary, notes
    no_primary = data[3978] != 0
    owner = {}
    names = []

    def page_ok(n):
        return n == 0 or (next_ending > 1 and n <= pages and PAGE * (n + 1) <= len(data))

    def walk_free_chain(label, n):
        seen = set()
        while n and n != next_ending and page_ok(n):
            if n in seen:
                errors.append("%s: free chain cycles at page %d" % (label, n))
                return
            seen.add(n)
            if n in owner:
                errors.append("%s: free page %d also belongs to %s" % (label, n, owner[n]))
                return
            owner[n] = label + " free chain"
            raw = data[n * PAGE:(n + 1) * PAGE]
            if struct.unpack_from("<H", raw, 1)[0] or struct.unpack_from("<H", raw, 11)[0] or any(raw[13:]):
                errors.append("%s: free page %d still holds entries" % (label, n))
            n = struct.unpack_from("<I", raw, 7)[0]
        if n and n != next_ending and not page_ok(n):
            errors.append("%s: free chain leaves the file at page %d" % (label, n))

    for slot in list(range(count + 1)) + [SYS_DELETED, SYS_TEXT]:
        base = 14 + slot * 120
        d = data[base:base + 120]
        name = short_string(d, 0, 30)
        key_size, descending, nocase, unique, compression, field_count = struct.unpack_from("<HBBBBB", d, 31)
        key_fields = struct.unpack_from("<16H", d, 54)
        root, free, data_root = struct.unpack_from("<II", d, 86) + struct.unpack_from("<I", d, 96)
        counts = d[100] == 0 and slot != SYS_TEXT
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
            if slot == SYS_TEXT and not (field[0] == 1 or (field[0] == 3 and field[1] == 22)):
                errors.append("%s: text index over field %d" % (label, n))
            if slot != SYS_TEXT and field[0] == 3:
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
        entries = []
        if page_ok(root) and root:
            order = 0 if slot == SYS_TEXT or (language != 0 and slot != SYS_DELETED) else (-1 if descending else 1)
            walk_tree(data, label, order, root, key_size, unique, compression, counts, owner, errors, notes, entries)
        walk_free_chain(label, free)
        if slot == SYS_TEXT and data_root and page_ok(data_root):
            try:
                for n in read_text_parameters(data, data_root, page_ok):
                    if n in owner:
                        errors.append("%s: data page %d also belongs to %s" % (label, n, owner[n]))
                    owner[n] = label + " data pages"
            except ValueError as problem:
                errors.append("%s: unreadable text-index parameters: %s" % (label, problem))
        if records is not None and slot == SYS_TEXT:
            check_words(label, entries, records, [n for n in listed if n], errors)
            continue
        if records is None or (slot == 0 and no_primary):
            continue
        definition = {"fields": [n for n in listed[:field_count] if n], "field descending": list(d[38:54]),
                      "descending": descending, "nocase": nocase, "unique": unique or slot == 0}
        check_entries(label, slot, entries, records, definition, fields, language, errors)
    # Slots after the index count keep the definitions of deleted indexes, with the pages they freed.
    for slot in range(count + 1, 31):
        free = struct.unpack_from("<I", data, 14 + slot * 120 + 90)[0]
        label = "deleted index %d" % slot
        if not page_ok(free):
            errors.append("%s: free page %d outside the file" % (label, free))
        else:
            walk_free_chain(label, free)
    if records is not None and live_count != sum(1 for record in records if record[0] == 0):
        errors.append("actual record count %d, the data file holds %d live records"
                      % (live_count, sum(1 for record in records if record[0] == 0)))
    lost = [n for n in range(1, min(pages, len(data) // PAGE - 1) + 1) if n not in owner]
    if lost:
        errors.append("%d pages belong to no index (first %d)" % (len(lost), lost[0]))
    return errors, summary, notes


def check_words(label, entries, records, text_fields, errors):
    """The "Sys Text" entries against the records: each key is 1, a field of the text index (big-endian), the word
    and the record ID (big-endian, sign bit inverted), and names a live record of that record ID."""
    problems = []
    for key, number in entries:
        field = struct.unpack_from(">H", key, 1)[0]
        if key[0] != 1 or field not in text_fields:
            problems.append("entry of record %d is no word of a text-indexed field" % number)
        if not 1 <= number <= len(records):
            problems.append("entry points past the last record (record %d)" % number)
            continue
        record = records[number - 1]
        if record[0] != 0:
            problems.append("entry points at deleted record %d" % number)
        elif key[-4:] != flip(struct.unpack_from("<i", record, 5)[0], 32):
            problems.append("entry of record %d does not match its record ID" % number)
    for problem in problems[:8]:
        errors.append("%s: %s" % (label, problem))
    if len(problems) > 8:
        errors.append("%s: %d more entry problems" % (label, len(problems) - 8))


def check_entries(label, slot, entries, records, definition, fields, language, errors):
    """The leaf entries (key, record number) of one index against the records: every entry names a record of the
    file with its key; every live record (every record for "Sys Deleted") has exactly one entry."""
    found = {}
    problems = []
    for key, number in entries:
        if not 1 <= number <= len(records):
            problems.append("entry points past the last record (record %d)" % number)
            continue
        record = records[number - 1]
        if number in found:
            problems.append("record %d has two entries" % number)
        found[number] = key
        if slot == SYS_DELETED:
            if key[0] != record[0] or key[1:5] != flip(struct.unpack_from("<i", record, 5)[0], 32):
                problems.append("entry of record %d does not match its status and record ID" % number)
            continue
        if record[0] != 0:
            problems.append("entry points at deleted record %d" % number)
            continue
        expected = record_key(record, definition, fields, language)
        if expected is not None and expected != key:
            problems.append("key of record %d does not match the record" % number)
    missing = [n for n, record in enumerate(records, 1)
               if n not in found and (slot == SYS_DELETED or record[0] == 0)]
    if missing:
        problems.append("%d %s without a key (first %d)" % (len(missing), "records" if slot == SYS_DELETED else
                                                           "live records", missing[0]))
    for problem in problems[:8]:
        errors.append("%s: %s" % (label, problem))
    if len(problems) > 8:
        errors.append("%s: %d more entry problems" % (label, len(problems) - 8))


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
        if used != 0:
            raise ValueError("bytes used %d on a page without compression" % used)
        if any(body[count * width:]):
            raise ValueError("non-zero bytes after the last entry")
        return page_type, left, right, entries
    suffix = 0 if unique else min(4, key_size)
    core = key_size - suffix
    at, previous = 0, b""
    for i in range(count):
        if at + 2 > PAGE_DATA:
            raise ValueError("entries run past the page")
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
    if any(body[at:]):
        raise ValueError("non-zero bytes after the last entry")
    return page_type, left, right, entries


def walk_tree(data, label, order, root, key_size, unique, compression, counts, owner, errors, notes, leaves):
    """Checks one tree and appends its leaf entries (key, record number) to `leaves` in order; `order` is 1 or -1
    when keys compare as bytes (ascending or descending), 0 when the table's locale orders them and only their
    distinctness is checked here. A page below half full is a note, not an error."""
    levels = []

    def visit(n, depth):
        """Leaf count and first key of the subtree at page n, or None when it cannot be read."""
        if n in owner:
            errors.append("%s: page %d reached twice (also %s)" % (label, n, owner[n]))
            return None
        if depth > 64:
            errors.append("%s: page %d lies deeper than 64 levels" % (label, n))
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
            if a[0] == b[0]:
                errors.append("%s: key repeated in page %d" % (label, n))
                break
            if (order > 0 and not a[0] < b[0]) or (order < 0 and not a[0] > b[0]):
                errors.append("%s: keys out of order in page %d" % (label, n))
                break
        leaf = page_type in (2, 3)
        capacity = 0 if leaf and compression else PAGE_DATA // (key_size + (8 if not leaf and counts else 4))
        if depth and capacity and len(entries) < capacity // 2:
            notes.append("%s: page %d holds %d of %d entries" % (label, n, len(entries), capacity))
        if leaf:
            leaves.extend((key, number) for key, number, _ in entries)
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
        # Keys increase strictly along a level too: the last key of a page against the first of the next one.
        for (n, _, _, _, last), (m, _, _, first, _) in zip(level, level[1:]):
            if last is None or first is None:
                continue
            if last == first:
                errors.append("%s: key repeated across pages %d and %d at depth %d" % (label, n, m, depth))
            elif (order > 0 and not last < first) or (order < 0 and not last > first):
                errors.append("%s: keys out of order between pages %d and %d at depth %d" % (label, n, m, depth))


BLOB_HEADER = 512
BLOCK_HEADER = 18


def blob_references(records, summary):
    """(record number, field name, first block, signature) of every BLOB value the live records hold."""
    size = summary["_records"][1]
    refs = []
    for n, record in enumerate(records, 1):
        if record[0] != 0:
            continue
        for name, offset in summary["_blobs"]:
            if offset + 9 > size or record[offset] == 0:
                continue
            first, signature = struct.unpack_from("<II", record, offset + 1)
            if first:
                refs.append((n, name, first, signature))
    return refs


def check_blob(data, block_size, encrypted, refs):
    """The invariants of docs/blob-file-format.md for the chains `refs` (record, field, first block, signature)."""
    errors = []
    if len(data) < BLOB_HEADER:
        return ["file shorter than the 512-byte header"], {}
    header = unscramble(data[:BLOB_HEADER], *RECORD_SEEDS) if encrypted else data[:BLOB_HEADER]
    stamp, version, first_free, next_block = struct.unpack_from("<I4xBII", header, 0)
    blocks = next_block - 1
    summary = {"version": version, "blocks": blocks, "block size": block_size, "values": len(refs), "stamp": stamp}
    if version != 5:
        errors.append("version %d, expected 5" % version)
    if len(data) != BLOB_HEADER + max(blocks, 0) * block_size:
        errors.append("file holds %d bytes, the header counts %d blocks of %d" % (len(data), blocks, block_size))
    if first_free > max(blocks, 0):
        errors.append("first free block %d outside the file" % first_free)
    if any(header[4:8]) or any(header[18:]):
        errors.append("reserved header bytes are not zero")
    room = block_size - BLOCK_HEADER

    def block(n):
        raw = data[BLOB_HEADER + (n - 1) * block_size:BLOB_HEADER + n * block_size]
        if len(raw) < block_size:
            return None
        head = unscramble(raw[:BLOCK_HEADER], *RECORD_SEEDS) if encrypted else raw[:BLOCK_HEADER]
        return struct.unpack_from("<IIHII", head, 0)

    owner = {}
    for record, field, first, signature in refs:
        label = "record %d field %s" % (record, field)
        n, previous, done, length, count = first, 0, 0, None, 0
        while n:
            if not 1 <= n <= blocks or block(n) is None:
                errors.append("%s: block %d outside the file" % (label, n))
                break
            if n in owner:
                errors.append("%s: block %d also belongs to %s" % (label, n, owner[n]))
                break
            owner[n] = label
            prev, nxt, used, sig, total = block(n)
            if length is None:
                length = total
                if not 1 <= length <= 0x7FFFFFFF:
                    errors.append("%s: length %d" % (label, length))
                    break
            elif total != 0:
                errors.append("%s: block %d carries a length" % (label, n))
            if sig != signature:
                errors.append("%s: block %d carries signature %d, the record %d" % (label, n, sig, signature))
            if prev != previous:
                errors.append("%s: block %d links back to %d, not %d" % (label, n, prev, previous))
            if used != min(room, length - done):
                errors.append("%s: block %d holds %d bytes, expected %d" % (label, n, used, min(room, length - done)))
            done += used
            count += 1
            previous, n = n, nxt
        if length is not None and done != length:
            errors.append("%s: the chain holds %d of %d bytes" % (label, done, length))
    n = first_free
    while n and 1 <= n <= blocks:
        if n in owner:
            errors.append("free block %d also belongs to %s" % (n, owner[n]))
            break
        owner[n] = "the free chain"
        if block(n) is None:
            errors.append("free block %d outside the file" % n)
            break
        n = block(n)[1]
    lost = [n for n in range(1, min(blocks, (len(data) - BLOB_HEADER) // block_size) + 1) if n not in owner]
    if lost:
        errors.append("%d blocks belong to no chain (first %d)" % (len(lost), lost[0]))
    return errors, summary


def journal_starts_entry(data):
    """Whether the journal holds an entry, complete or not: it starts with the entry magic."""
    return data[0:8] == b"NVXJNL01"


def check_journal(data):
    """The journal's entry: its structure and checksum (docs/journal-format.md)."""
    summary = {"journal bytes": len(data)}
    if not journal_starts_entry(data):
        # Empty, or emptied: zeros over the magic of the entry that was there.
        return [], summary
    errors = []
    if len(data) < 48:
        return ["the journal holds %d bytes but no entry header (an incomplete entry)" % len(data)], summary
    transaction, writes, participants, reserved, body = struct.unpack_from("<QIHHQ", data, 8)
    summary["transaction id"] = transaction
    summary["writes"] = writes
    summary["tables of the transaction"] = participants
    length = 32 + body
    if reserved != 0:
        errors.append("the reserved header bytes are not zero")
    if length + 16 > len(data):
        return errors + ["the entry of %d bytes and its trailer do not fit the journal's %d bytes (incomplete)"
                         % (length, len(data))], summary
    if data[length:length + 8] != b"NVXJEND1":
        errors.append("no trailer after the entry's body")
    elif struct.unpack_from("<I", data, length + 8)[0] != length:
        errors.append("the trailer's length is not the entry's")
    elif struct.unpack_from("<I", data, length + 12)[0] != zlib.crc32(data[:length + 12]) & 0xFFFFFFFF:
        errors.append("the entry's CRC-32 does not match")
    at = 32
    for _ in range(participants):
        if at >= length or at + 1 + data[at] > length:
            errors.append("a table name runs past the body")
            return errors, summary
        at += 1 + data[at]
    for n in range(writes):
        if at + 16 > length:
            errors.append("write %d runs past the body" % (n + 1))
            return errors, summary
        file, kind, zero, size, offset = struct.unpack_from("<BBHIQ", data, at)
        if file > 2 or kind > 1 or zero != 0 or (kind == 1 and size != 0) or offset >= 1 << 63:
            errors.append("write %d: file %d, kind %d, length %d, offset %d do not hold" % (n + 1, file, kind, size,
                                                                                         offset))
        at += 16 + size
        if at > length:
            errors.append("write %d runs past the body" % (n + 1))
            return errors, summary
    if at != length:
        errors.append("%d bytes of the body follow the last write" % (length - at))
    if not errors:
        errors.append("the journal holds a complete entry: the table needs recovery by a writer")
    return errors, summary


def check_files(names):
    status = 0
    for name in names:
        if len(names) > 1:
            print("== " + name)
        status = max(status, check_file(name))
    return status


def serve():
    for line in sys.stdin:
        names = [name for name in line.rstrip("\n").split("\t") if name]
        try:
            status = check_files(names) if names else 2
        except Exception as failure:  # a file the checker cannot take apart is a failed check, not the end
            print("error: the checker failed: %r" % failure)
            status = 1
        print("== status %d" % status, flush=True)
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) == 2 and argv[1] == "--serve":
        return serve()
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return check_files(argv[1:])


def check_file(name):
    data = read_file(name)
    notes = []
    extension = os.path.splitext(name)[1].upper()
    journal_name = sibling(name, ".JNL")
    if extension == ".JNL":
        errors, summary = check_journal(data)
    elif extension in (".IDX", ".BLB"):
        data_name = sibling(name, ".DAT")
        if data_name is None:
            print("error: no data file beside " + name)
            return 1
        table = read_file(data_name)
        table_errors, table_summary = check(table)
        records = None if table_errors else table_records(table, table_summary)
        encrypted = len(table) > 86 and table[86] != 0
        if extension == ".IDX":
            if table_errors:
                print("error: the data file beside the index file fails its own check")
            language = struct.unpack_from("<H", table, 103)[0] if len(table) >= 105 else 0
            errors, summary, notes = check_index(data, table_summary.get("_fields", {}), encrypted, language, records)
        elif table_errors:
            errors, summary = ["data file: " + error for error in table_errors], {}
        elif not table_summary["_blobs"]:
            errors, summary = ["the data file beside the BLOB file has no BLOB fields"], {}
        else:
            errors, summary = check_blob(data, table_summary["_block_size"], encrypted,
                                         blob_references(records, table_summary))
    else:
        errors, summary = check(data)
        index_name = sibling(name, ".IDX")
        if index_name is None:
            errors.append("no index file beside the data file")
        if summary.get("_blobs") and sibling(name, ".BLB") is None:
            errors.append("no BLOB file beside a data file with BLOB fields")
        if "_header" in summary:
            index = read_file(index_name) if index_name is not None else None
            errors += check_records(table_records(data, summary), summary,
                                    primary_flag(index, len(data) > 86 and data[86] != 0))
    if extension != ".JNL" and journal_name is not None and journal_starts_entry(read_file(journal_name)[0:8]):
        errors.append("the journal beside it is not empty: the table needs recovery by a writer")
    for key in [k for k in summary if k.startswith("_")]:
        summary.pop(key)
    for key, value in summary.items():
        print("%s: %s" % (key, value))
    for note in notes:
        print("note: " + note)
    for error in errors:
        print("error: " + error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
