// font_family INPUT OUTPUT FAMILY
//
// Writes a copy of a TrueType or OpenType font under a family name of its own. The program builds
// its icon font in under such a name, so that the name finds the built-in copy and never a copy of
// the same font that the system has installed (in another version, or compressed as WOFF2, which
// has to be unpacked each time it is opened). Every other name (copyright, licence, version) and
// every other table is kept as it is. The family name must be plain ASCII.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t familyId = 1, uniqueId = 3, fullNameId = 4, postScriptNameId = 6,
                        typographicFamilyId = 16, wwsFamilyId = 21;

std::uint32_t read16(const Bytes &data, std::size_t at) { return std::uint32_t(data[at]) << 8 | data[at + 1]; }
std::uint32_t read32(const Bytes &data, std::size_t at) { return read16(data, at) << 16 | read16(data, at + 2); }

void write16(Bytes &data, std::size_t at, std::uint32_t value)
{
    data[at] = std::uint8_t(value >> 8);
    data[at + 1] = std::uint8_t(value);
}

void write32(Bytes &data, std::size_t at, std::uint32_t value)
{
    write16(data, at, value >> 16);
    write16(data, at + 2, value & 0xFFFF);
}

void append16(Bytes &data, std::uint32_t value)
{
    data.push_back(std::uint8_t(value >> 8));
    data.push_back(std::uint8_t(value));
}

// The sum of a table's big-endian 32-bit words, the last one padded with zeros.
std::uint32_t checksum(const Bytes &data, std::size_t from, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t at = from; at < from + length; at += 4) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 4; ++i)
            word = word << 8 | (at + i < from + length ? data[at + i] : 0);
        sum += word;
    }
    return sum;
}

struct Table
{
    std::size_t record; // where its entry in the table directory is
    std::size_t offset;
    std::size_t length;
};

std::optional<Table> findTable(const Bytes &font, const char tag[4])
{
    const std::size_t tables = read16(font, 4);
    if (font.size() < 12 + 16 * tables)
        return std::nullopt;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (!std::equal(tag, tag + 4, font.begin() + std::ptrdiff_t(record)))
            continue;
        const Table table{record, read32(font, record + 8), read32(font, record + 12)};
        if (table.offset > font.size() || table.length > font.size() - table.offset)
            return std::nullopt;
        return table;
    }
    return std::nullopt;
}

// A name as one record's platform writes it; nothing for the encodings left as they are.
std::optional<Bytes> encoded(const std::string &name, std::uint32_t platform, std::uint32_t encoding)
{
    Bytes bytes;
    if (platform == 0 || platform == 3) { // Unicode and Windows: UTF-16, big-endian
        for (const char c : name)
            append16(bytes, std::uint8_t(c));
        return bytes;
    }
    if (platform == 1 && encoding == 0) // Macintosh Roman, which ASCII is a part of
        return Bytes(name.begin(), name.end());
    return std::nullopt;
}

// The name table with the family's names replaced; nothing when the table cannot be read.
std::optional<Bytes> renamedNameTable(const Bytes &font, const Table &table, const std::string &family)
{
    if (table.length < 6)
        return std::nullopt;
    const std::size_t at = table.offset;
    const std::uint32_t format = read16(font, at), count = read16(font, at + 2), strings = at + read16(font, at + 4);
    std::size_t headerEnd = at + 6 + 12 * std::size_t(count);
    std::size_t languageTags = 0;
    if (format == 1) {
        if (headerEnd + 2 > at + table.length)
            return std::nullopt;
        languageTags = read16(font, headerEnd);
        headerEnd += 2 + 4 * languageTags;
    } else if (format != 0) {
        return std::nullopt;
    }
    if (headerEnd > at + table.length || strings > at + table.length)
        return std::nullopt;

    std::string postScriptName;
    std::copy_if(family.begin(), family.end(), std::back_inserter(postScriptName),
                 [](char c) { return c > 32 && c < 127 && std::string_view("[](){}<>/%").find(c) == std::string_view::npos; });

    Bytes records, storage;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = at + 6 + 12 * i;
        const std::uint32_t platform = read16(font, record), encoding = read16(font, record + 2),
                            id = read16(font, record + 6), length = read16(font, record + 8),
                            offset = read16(font, record + 10);
        if (strings + offset + length > at + table.length)
            return std::nullopt;
        Bytes text(font.begin() + std::ptrdiff_t(strings + offset), font.begin() + std::ptrdiff_t(strings + offset + length));
        std::optional<Bytes> replaced;
        if (id == familyId || id == fullNameId || id == typographicFamilyId || id == wwsFamilyId || id == uniqueId)
            replaced = encoded(family, platform, encoding);
        else if (id == postScriptNameId)
            replaced = encoded(postScriptName, platform, encoding);
        if (replaced)
            text = *replaced;
        if (storage.size() + text.size() > 0xFFFF)
            return std::nullopt;
        for (std::size_t field = 0; field < 8; field += 2)
            append16(records, read16(font, record + field));
        append16(records, std::uint32_t(text.size()));
        append16(records, std::uint32_t(storage.size()));
        storage.insert(storage.end(), text.begin(), text.end());
    }
    // Language tags (format 1) point into the storage too: theirs are kept after the names.
    Bytes tags;
    for (std::size_t i = 0; i < languageTags; ++i) {
        const std::size_t record = at + 8 + 12 * std::size_t(count) + 4 * i;
        const std::uint32_t length = read16(font, record), offset = read16(font, record + 2);
        if (strings + offset + length > at + table.length || storage.size() + length > 0xFFFF)
            return std::nullopt;
        append16(tags, length);
        append16(tags, std::uint32_t(storage.size()));
        storage.insert(storage.end(), font.begin() + std::ptrdiff_t(strings + offset),
                       font.begin() + std::ptrdiff_t(strings + offset + length));
    }

    Bytes name;
    append16(name, format);
    append16(name, count);
    const std::size_t stringOffset = 6 + records.size() + (format == 1 ? 2 + tags.size() : 0);
    append16(name, std::uint32_t(stringOffset));
    name.insert(name.end(), records.begin(), records.end());
    if (format == 1) {
        append16(name, std::uint32_t(languageTags));
        name.insert(name.end(), tags.begin(), tags.end());
    }
    name.insert(name.end(), storage.begin(), storage.end());
    return name;
}

std::optional<Bytes> renamed(Bytes font, const std::string &family)
{
    if (font.size() < 12)
        return std::nullopt;
    const std::uint32_t version = read32(font, 0);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        return std::nullopt;
    // Every table must lie within the file, or the copy would be no font either.
    const std::size_t tables = read16(font, 4);
    if (font.size() < 12 + 16 * tables)
        return std::nullopt;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t offset = read32(font, 12 + 16 * i + 8), length = read32(font, 12 + 16 * i + 12);
        if (offset > font.size() || length > font.size() - offset)
            return std::nullopt;
    }
    const std::optional<Table> name = findTable(font, "name");
    const std::optional<Table> head = findTable(font, "head");
    if (!name || !head || head->length < 12)
        return std::nullopt;
    const std::optional<Bytes> table = renamedNameTable(font, *name, family);
    if (!table)
        return std::nullopt;

    // The new table goes at the end, on a four-byte boundary as every table starts; the old one's
    // bytes stay where they were, referred to by nothing.
    font.resize((font.size() + 3) / 4 * 4, 0);
    const std::size_t offset = font.size();
    font.insert(font.end(), table->begin(), table->end());
    font.resize((font.size() + 3) / 4 * 4, 0);
    write32(font, name->record + 4, checksum(font, offset, table->size()));
    write32(font, name->record + 8, std::uint32_t(offset));
    write32(font, name->record + 12, std::uint32_t(table->size()));

    // The whole file sums to a fixed value, through the adjustment kept in 'head'.
    write32(font, head->offset + 8, 0);
    write32(font, head->offset + 8, 0xB1B0AFBA - checksum(font, 0, font.size()));
    return font;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fputs("usage: font_family INPUT OUTPUT FAMILY\n", stderr);
        return 2;
    }
    const std::string family = argv[3];
    if (family.empty() || !std::all_of(family.begin(), family.end(), [](char c) { return c >= 32 && c < 127; })) {
        std::fputs("font_family: the family name must be plain ASCII\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "font_family: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::optional<Bytes> result = renamed(font, family);
    if (!result) {
        std::fprintf(stderr, "font_family: %s is not a font whose names can be read\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(result->data()), std::streamsize(result->size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "font_family: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
