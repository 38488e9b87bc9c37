#include "archive/SVArchiveCodingDetail.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "velloe_shared/SVJSONCursor.h"
#include "velloe_tables/SVTableCellLimit.h"
#include <charconv>
#include <fmt/format.h>

namespace {
NSError corrupt(std::string_view reason) {
    return SVArchiveDecodingError(SVArchiveDecodingErrorKind::dataCorrupted, "", reason);
}
NSError mismatch(std::string_view reason) {
    return SVArchiveDecodingError(SVArchiveDecodingErrorKind::typeMismatch, "", reason);
}

std::expected<double, NSError> number(const NSJSONValue& json) {
    if (!json.isNumber())
        return std::unexpected(mismatch("expected a number"));
    return json.get<double>();
}

// A pair of numbers [a, b].
std::expected<std::pair<double, double>, NSError> numberPair(const NSJSONValue& json) {
    if (!json.isArray())
        return std::unexpected(mismatch("expected an array of two numbers"));
    if (json.size() != 2)
        return std::unexpected(corrupt("expected exactly two numbers"));
    auto a = number(json[0]);
    if (!a)
        return std::unexpected(a.error());
    auto b = number(json[1]);
    if (!b)
        return std::unexpected(b.error());
    return std::pair{*a, *b};
}

std::expected<NSJSONValue, NSError> encodePair(double a, double b, const NSJSONCodingOptions& options) {
    auto x = NSJSONValueCoder<double>::encode(a, options);
    if (!x)
        return x;
    auto y = NSJSONValueCoder<double>::encode(b, options);
    if (!y)
        return y;
    return NSJSONValue::array({*x, *y});
}

size_t depthOf(const NSJSONValue& json, size_t limit) {
    if (!json.isStructured())
        return 0;
    size_t deepest = 0;
    for (const auto& element : json) {
        deepest = std::max(deepest, depthOf(element, limit));
        if (deepest >= limit)
            break;
    }
    return deepest + 1;
}
} // namespace

NSError SVArchiveDecodingError(SVArchiveDecodingErrorKind kind, std::string_view key,
                               std::string_view reason) {
    return NSError::withDescription(SVArchiveDecodingErrorDomain, static_cast<int64_t>(kind),
                                    key.empty() ? std::string(reason)
                                                : fmt::format("Key \"{}\": {}", key, reason));
}

std::optional<SVArchiveDecodingErrorKind> SVArchiveDecodingErrorKindOf(const NSError& error) {
    if (error.domain() != SVArchiveDecodingErrorDomain || error.code() < 1 || error.code() > 4)
        return std::nullopt;
    return static_cast<SVArchiveDecodingErrorKind>(error.code());
}

NSError SVArchiveErrorInKey(std::string_view key, const NSError& inner) {
    if (SVArchiveDecodingErrorKindOf(inner))
        return NSJSONErrorInKey(key, inner);
    return SVArchiveDecodingError(SVArchiveDecodingErrorKind::dataCorrupted, key,
                                  inner.localizedDescription());
}

// ---- value coders ----

std::expected<NSJSONValue, NSError> NSJSONValueCoder<NSURL>::encode(const NSURL& url,
                                                                    const NSJSONCodingOptions&) {
    return NSJSONValue(url.absoluteString());
}
std::expected<NSURL, NSError> NSJSONValueCoder<NSURL>::decode(const NSJSONValue& json,
                                                              const NSJSONCodingOptions&) {
    if (!json.isString())
        return std::unexpected(mismatch("expected URL text"));
    auto url = NSURL::URLWithString(json.string());
    if (!url)
        return std::unexpected(corrupt("invalid URL text"));
    return *url;
}

std::expected<NSJSONValue, NSError> NSJSONValueCoder<NSPoint>::encode(const NSPoint& point,
                                                                      const NSJSONCodingOptions& o) {
    return encodePair(point.x, point.y, o);
}
std::expected<NSPoint, NSError> NSJSONValueCoder<NSPoint>::decode(const NSJSONValue& json,
                                                                  const NSJSONCodingOptions&) {
    auto pair = numberPair(json);
    if (!pair)
        return std::unexpected(pair.error());
    return NSPoint{pair->first, pair->second};
}
std::expected<NSJSONValue, NSError> NSJSONValueCoder<NSSize>::encode(const NSSize& size,
                                                                     const NSJSONCodingOptions& o) {
    return encodePair(size.width, size.height, o);
}
std::expected<NSSize, NSError> NSJSONValueCoder<NSSize>::decode(const NSJSONValue& json,
                                                                const NSJSONCodingOptions&) {
    auto pair = numberPair(json);
    if (!pair)
        return std::unexpected(pair.error());
    return NSSize{pair->first, pair->second};
}
std::expected<NSJSONValue, NSError> NSJSONValueCoder<NSRect>::encode(const NSRect& rect,
                                                                     const NSJSONCodingOptions& o) {
    auto origin = NSJSONValueCoder<NSPoint>::encode(rect.origin, o);
    if (!origin)
        return origin;
    auto size = NSJSONValueCoder<NSSize>::encode(rect.size, o);
    if (!size)
        return size;
    return NSJSONValue::array({*origin, *size});
}
std::expected<NSRect, NSError> NSJSONValueCoder<NSRect>::decode(const NSJSONValue& json,
                                                                const NSJSONCodingOptions& o) {
    if (!json.isArray())
        return std::unexpected(mismatch("expected [[x, y], [width, height]]"));
    if (json.size() != 2)
        return std::unexpected(corrupt("expected an origin and a size"));
    auto origin = NSJSONValueCoder<NSPoint>::decode(json[0], o);
    if (!origin)
        return std::unexpected(origin.error());
    auto size = NSJSONValueCoder<NSSize>::decode(json[1], o);
    if (!size)
        return std::unexpected(size.error());
    return NSRect{*origin, *size};
}

std::expected<NSJSONValue, NSError> NSJSONValueCoder<SVArchiveUUIDMap>::encode(const SVArchiveUUIDMap& map,
                                                                               const NSJSONCodingOptions&) {
    NSJSONValue array = NSJSONValue::array();
    for (const auto& [key, value] : map.pairs) {
        array.push_back(key.UUIDString());
        array.push_back(value);
    }
    return array;
}
std::expected<SVArchiveUUIDMap, NSError>
NSJSONValueCoder<SVArchiveUUIDMap>::decode(const NSJSONValue& json, const NSJSONCodingOptions&) {
    if (!json.isArray())
        return std::unexpected(mismatch("expected a flat array of UUIDs and texts"));
    if (json.size() % 2 != 0)
        return std::unexpected(corrupt("a UUID without its text"));
    SVArchiveUUIDMap map;
    for (size_t i = 0; i < json.size(); i += 2) {
        if (!json[i].isString() || !json[i + 1].isString())
            return std::unexpected(mismatch("expected texts"));
        auto uuid = NSUUID::fromString(json[i].string());
        if (!uuid)
            return std::unexpected(corrupt("invalid UUID text"));
        map.set(*uuid, json[i + 1].get<std::string>());
    }
    return map;
}

void SVArchiveUUIDMap::set(const NSUUID& key, std::string value) {
    for (auto& pair : pairs) {
        if (pair.first == key) {
            pair.second = std::move(value);
            return;
        }
    }
    pairs.emplace_back(key, std::move(value));
}

// ---- whole records ----

namespace {
const NSJSONCodingOptions& archiveOptions() {
    static const NSJSONCodingOptions options{NSJSONDateCoding::ISO8601WholeSeconds};
    return options;
}
} // namespace

template <class Record> std::expected<std::string, NSError> SVArchiveEncode(const Record& record) {
    return NSJSONEncodeRecord(record, archiveOptions(), /*escapeSlashes=*/true);
}

namespace {
// The parsed text of a record, checked as every record is; `decode` reads the record from it.
template <class Record, class Decode>
std::expected<Record, NSError> decodeParsed(std::expected<NSJSONValue, NSError>& json, Decode decode) {
    if (!json)
        return std::unexpected(corrupt(json.error().localizedDescription()));
    if (depthOf(*json, kSVArchiveMaximumRecordDepth + 1) > kSVArchiveMaximumRecordDepth)
        return std::unexpected(corrupt("record is nested too deeply"));
    if (!json->isObject())
        return std::unexpected(mismatch("expected a JSON object"));
    auto decoder = NSJSONObjectDecoder::make(*json, archiveOptions());
    if (!decoder)
        return std::unexpected(corrupt(decoder.error().localizedDescription()));
    auto record = decode(*decoder, *json);
    if (!record && !SVArchiveDecodingErrorKindOf(record.error()))
        return std::unexpected(corrupt(record.error().localizedDescription()));
    return record;
}

NSError tooLarge(size_t limit = kSVArchiveMaximumRecordBytes) {
    return corrupt(fmt::format("record is larger than {} bytes", limit));
}
} // namespace

template <class Record> std::expected<Record, NSError> SVArchiveDecode(std::string_view bytes) {
    if (bytes.size() > kSVArchiveMaximumRecordBytes)
        return std::unexpected(tooLarge());
    auto json = NSJSONParse(bytes);
    return decodeParsed<Record>(
        json, [](const NSJSONObjectDecoder& decoder, NSJSONValue&) { return Record::decodeJSON(decoder); });
}

namespace {
constexpr std::string_view kRowsKey = "rows";

NSError rowsOfTheWrongType() {
    return SVArchiveDecodingError(SVArchiveDecodingErrorKind::typeMismatch, kRowsKey,
                                  "value of the wrong type");
}
} // namespace

namespace {
// The rows of a record's text as its brackets alone give them, without a value of any cell made:
// how many there are, the widest, and where the list lies in the text. Nothing when the text is not
// an object whose last "rows" is a list of lists as far as the brackets and quotes tell (or names a
// key with an escape in it): the whole reading then says what is wrong.
struct ScannedRows {
    size_t rows = 0, widest = 0;
    size_t begin = 0, end = 0; // the list, brackets included
};
std::optional<ScannedRows> scanRows(std::string_view text) {
    std::optional<ScannedRows> found;
    size_t depth = 0;
    bool expectKey = false, keyIsRows = false, closed = false;
    // Inside the "rows" list being scanned: its depth, the row's cells, whether a value starts next.
    std::optional<ScannedRows> scanning;
    size_t cells = 0;
    bool expectCell = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (closed || (depth == 0 && c != '{'))
            return std::nullopt;
        if (scanning && depth == 3 && expectCell && c != ']') {
            ++cells;
            expectCell = false;
        } else if (scanning && depth == 2 && c != '[' && c != ',' && c != ']') {
            return std::nullopt; // a row that is no list
        }
        switch (c) {
        case '"': {
            const size_t start = i + 1;
            bool escaped = false;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            if (i >= text.size())
                return std::nullopt;
            if (depth == 1 && expectKey) {
                if (escaped)
                    return std::nullopt;
                keyIsRows = text.substr(start, i - start) == "rows";
                expectKey = false;
            }
            break;
        }
        case '{':
        case '[':
            if (depth == 1 && keyIsRows) {
                keyIsRows = false;
                if (c != '[')
                    break;
                scanning = ScannedRows{0, 0, i, 0};
            } else if (scanning && depth == 2) {
                ++scanning->rows;
                cells = 0;
                expectCell = true;
            }
            ++depth;
            expectKey = depth == 1;
            break;
        case '}':
        case ']':
            if (depth == 0)
                return std::nullopt;
            --depth;
            if (scanning && depth == 2)
                scanning->widest = std::max(scanning->widest, cells);
            else if (scanning && depth == 1) {
                scanning->end = i + 1;
                found = scanning;
                scanning.reset();
            }
            closed = depth == 0;
            break;
        case ',':
            expectKey = depth == 1;
            if (depth == 1)
                keyIsRows = false;
            expectCell = scanning && depth == 3;
            break;
        default:
            if (depth == 1 && keyIsRows && c != ':')
                keyIsRows = false; // "rows" of another kind of value
            break;
        }
    }
    if (!closed)
        return std::nullopt;
    return found;
}
} // namespace

namespace {
// The record's text with an empty list where its rows stood, for the rest to be read without them.
std::string withRowsEmptied(std::string_view text, const ScannedRows& scanned) {
    std::string rest;
    rest.reserve(text.size() - (scanned.end - scanned.begin) + 2);
    rest.append(text.substr(0, scanned.begin)).append("[]").append(text.substr(scanned.end));
    return rest;
}

// Within its record a cell lies three levels down (the record, its rows, its row).
bool cellNestsTooDeeply(const NSJSONValue& cell) {
    return depthOf(cell, kSVArchiveMaximumRecordDepth) + 3 > kSVArchiveMaximumRecordDepth;
}

// A table record's rows read straight from its text in one pass. A cell in the form the archive
// writes text without styles in, {"text":"…","attributes":[{"range":{"startsAt":N,"length":N}},…]},
// has its characters and ranges taken as they stand, with no JSON value or decoder made for it;
// any other cell is read whole, as the record's own reading reads it. The reading stops (false)
// at anything that reading might answer otherwise (a cell that does not read, a row that is no
// list, text that is not JSON): the record is then read whole, and says what is wrong.
class TableRowsReader : SVJSONCursor {
public:
    // `rows`: the rows' list, brackets included (as scanRows finds it).
    explicit TableRowsReader(std::string_view rows) : SVJSONCursor(rows) {}

    template <class Cell, class RowEnded> bool read(const Cell& cell, const RowEnded& rowEnded) {
        if (!take('['))
            return false;
        if (take(']'))
            return atEnd();
        size_t row = 0;
        do {
            if (!take('['))
                return false;
            size_t column = 0;
            if (!take(']')) {
                do {
                    SVArchiveAttributedString value;
                    const size_t start = _at;
                    if (!plainCell(value)) {
                        _at = start;
                        value = {};
                        if (!wholeCell(value))
                            return false;
                    }
                    cell(row, column++, std::move(value));
                } while (take(','));
                if (!take(']'))
                    return false;
            }
            rowEnded(row++, column);
        } while (take(','));
        return take(']') && atEnd();
    }

private:
    bool key(std::string_view name) {
        std::string_view found;
        return rawString(found) && found == name && take(':');
    }
    bool plainCell(SVArchiveAttributedString& cell) {
        if (!take('{') || !key("text") || !string(cell.text) || !take(',') || !key("attributes") ||
            !take('['))
            return false;
        if (!take(']')) {
            do {
                SVArchiveAttributedString::AttributeRange range;
                if (!take('{') || !key("range") || !take('{') || !key("startsAt") ||
                    !integer(range.startsAt) || !take(',') || !key("length") || !integer(range.length) ||
                    !take('}') || !take('}'))
                    return false;
                cell.attributes.emplace_back().range = range;
            } while (take(','));
            if (!take(']'))
                return false;
        }
        return take('}');
    }
    // A whole number as JSON writes it (no fraction or exponent), well within 64 bits.
    bool integer(int64_t& value) {
        skipSpace();
        const size_t start = _at;
        if (_at < _bytes.size() && _bytes[_at] == '-')
            ++_at;
        const size_t digits = _at;
        while (_at < _bytes.size() && _bytes[_at] >= '0' && _bytes[_at] <= '9')
            ++_at;
        const size_t count = _at - digits;
        if (count == 0 || count > 18 || (count > 1 && _bytes[digits] == '0'))
            return false;
        return std::from_chars(_bytes.data() + start, _bytes.data() + _at, value).ec == std::errc();
    }
    // A cell of any other form, read as the record's reading reads a cell.
    bool wholeCell(SVArchiveAttributedString& cell) {
        skipSpace();
        const size_t start = _at;
        if (!passValue())
            return false;
        auto json = NSJSONParse(_bytes.substr(start, _at - start));
        if (!json || !json->isObject() || cellNestsTooDeeply(*json))
            return false;
        auto decoded = NSJSONValueCoder<SVArchiveAttributedString>::decode(*json, archiveOptions());
        if (!decoded)
            return false;
        cell = std::move(*decoded);
        return true;
    }
    // Passes over one value as its brackets and quotes tell its end; the JSON reading checks it.
    bool passValue() {
        const size_t start = _at;
        size_t depth = 0;
        while (_at < _bytes.size()) {
            const char c = _bytes[_at];
            if (depth == 0 && (c == ',' || c == ']' || c == '}'))
                break;
            ++_at;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (c == '"') {
                while (_at < _bytes.size() && _bytes[_at] != '"')
                    _at += _bytes[_at] == '\\' ? 2 : 1;
                if (_at >= _bytes.size())
                    return false;
                ++_at;
            }
        }
        return depth == 0 && _at > start;
    }
};

// The record with the rows' list read apart by the reader above, or nothing where the record is
// to be read whole. `keepingCells`: the cells are kept; otherwise the record's text is, for them
// to be read again (SVAttachmentArchiveModelTakeCells).
std::optional<SVAttachmentArchiveModel> decodeWithRowsReadStraight(NSData& bytes, const ScannedRows& scanned,
                                                                   bool keepingCells) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    auto rows = std::make_shared<SVArchiveTableRows>();
    if (keepingCells)
        rows->read.emplace();
    TableRowsReader reader(text.substr(scanned.begin, scanned.end - scanned.begin));
    const bool read = reader.read(
        [&](size_t row, size_t column, SVArchiveAttributedString cell) {
            if (rows->read)
                rows->read->push_back({row, column, false, std::move(cell)});
        },
        [&](size_t row, size_t cells) {
            rows->rowCount = row + 1;
            rows->widestRow = std::max(rows->widestRow, cells);
            if (rows->read)
                rows->read->push_back({row, cells, true, {}});
        });
    if (!read)
        return std::nullopt;
    auto json = NSJSONParse(withRowsEmptied(text, scanned));
    auto record =
        decodeParsed<SVAttachmentArchiveModel>(json, [&](const NSJSONObjectDecoder& decoder, NSJSONValue&) {
            return SVAttachmentArchiveModel::decodeJSONWithRowsReadApart(decoder, std::nullopt);
        });
    // What is wrong, and rows that are not the last the record gives, the whole reading tells.
    if (!record || !record->rows)
        return std::nullopt;
    record->rows.reset();
    rows->grids = 1;
    if (!keepingCells) {
        rows->text = std::move(bytes);
        rows->straight = SVArchiveTableRows::Span{scanned.begin, scanned.end};
    }
    record->rowsToRead = std::move(rows);
    return std::move(*record);
}
} // namespace

std::expected<SVAttachmentArchiveModel, NSError> SVArchiveDecodeAttachment(NSData bytes, bool keepingCells) {
    const size_t length = bytes.length();
    if (length > kSVArchiveMaximumTableRecordBytes)
        return std::unexpected(tooLarge(kSVArchiveMaximumTableRecordBytes));
    // A table past the cell limit is refused by its shape, which its brackets give, before any of
    // its cells is read: the rest of the record is read without them, and the import refuses the
    // table from the shape it is given.
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), length);
    const auto scanned = scanRows(view);
    if (scanned && SVTableExceedsCellLimit(scanned->widest, scanned->rows)) {
        std::string rest = withRowsEmptied(view, *scanned);
        bytes = NSData();
        auto json = NSJSONParse(rest);
        auto record = decodeParsed<SVAttachmentArchiveModel>(
            json, [&](const NSJSONObjectDecoder& decoder, NSJSONValue&) {
                return SVAttachmentArchiveModel::decodeJSONWithRowsReadApart(decoder, std::nullopt);
            });
        if (!record || !record->rows)
            return record;
        record->rows.reset();
        record->rowsToRead = std::make_shared<const SVArchiveTableRows>(
            SVArchiveTableRows{NSData(), scanned->rows, scanned->widest, 1, std::nullopt, std::nullopt});
        return record;
    }
    if (scanned)
        if (auto record = decodeWithRowsReadStraight(bytes, *scanned, keepingCells))
            return std::move(*record);
    // The rows are read here to check every cell and learn their shape, one cell at a time and
    // none kept; the cells are read again as the table is written.
    auto rows = std::make_shared<SVArchiveTableRows>();
    rows->text = std::move(bytes);
    if (keepingCells)
        rows->read.emplace();
    // The rows' error: their shape (a list of lists of records) first, then their first bad cell;
    // a key given twice counts as its last value.
    std::optional<NSError> cellError;
    bool wrongShape = false, tooDeep = false;
    const NSJSONValue::GridReader reader{
        [&](size_t row, size_t column, NSJSONValue cell) {
            tooDeep = tooDeep || cellNestsTooDeeply(cell);
            if (!cell.isObject())
                wrongShape = true;
            else if (!cellError && !wrongShape) {
                auto decoded = NSJSONValueCoder<SVArchiveAttributedString>::decode(cell, archiveOptions());
                if (!decoded)
                    cellError = SVArchiveErrorInKey(kRowsKey, decoded.error());
                else if (rows->read)
                    rows->read->push_back({row, column, false, std::move(*decoded)});
            }
            return true;
        },
        [&](size_t row, size_t cells) {
            rows->rowCount = row + 1;
            rows->widestRow = std::max(rows->widestRow, cells);
            if (rows->read)
                rows->read->push_back({row, cells, true, {}});
        },
        [&] { wrongShape = true; },
        [&] {
            const bool keeping = rows->read.has_value();
            *rows = SVArchiveTableRows{std::move(rows->text), 0, 0, rows->grids + 1, {}, {}};
            if (keeping)
                rows->read.emplace();
            cellError.reset();
            wrongShape = false; // a cell too deep in an earlier list still counts
        }};
    auto json = NSJSONParseHandingOutGrid(
        std::string_view(reinterpret_cast<const char*>(rows->text.data()), rows->text.length()), kRowsKey,
        reader);
    // As the whole reading checks the depth of all it read before any value.
    if (json && tooDeep)
        return std::unexpected(corrupt("record is nested too deeply"));
    const std::optional<NSError> rowsError = wrongShape ? std::optional(rowsOfTheWrongType()) : cellError;
    auto record =
        decodeParsed<SVAttachmentArchiveModel>(json, [&](const NSJSONObjectDecoder& decoder, NSJSONValue&) {
            return SVAttachmentArchiveModel::decodeJSONWithRowsReadApart(decoder, rowsError);
        });
    if (!record)
        return record;
    // The grid's place in the parsed text was an empty array: present, the rows are to be read.
    if (record->rows) {
        record->rows.reset();
        // Its cells read and kept, the record's text is not read again.
        if (rows->read)
            rows->text = NSData();
        record->rowsToRead = std::move(rows);
    } else if (length > kSVArchiveMaximumRecordBytes) {
        // Only a table's cells make a record larger than any other may be.
        return std::unexpected(tooLarge());
    }
    return record;
}

std::optional<SVArchiveTableShape>
SVAttachmentArchiveModelTableShape(const SVAttachmentArchiveModel& record) {
    if (record.rowsToRead)
        return SVArchiveTableShape{record.rowsToRead->widestRow, record.rowsToRead->rowCount};
    if (!record.rows)
        return std::nullopt;
    SVArchiveTableShape shape{0, record.rows->size()};
    for (const auto& row : *record.rows)
        shape.columns = std::max(shape.columns, row.size());
    return shape;
}

std::expected<void, NSError> SVAttachmentArchiveModelTakeCells(
    SVAttachmentArchiveModel& record,
    const std::function<void(size_t row, size_t column, SVArchiveAttributedString cell)>& cell,
    const std::function<void(size_t row, size_t length)>& rowEnded) {
    if (record.rows) {
        auto& rows = *record.rows;
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < rows[r].size(); ++c)
                cell(r, c, std::move(rows[r][c]));
            const size_t cells = rows[r].size();
            rows[r] = {};
            rowEnded(r, cells);
        }
        rows = {};
        return {};
    }
    // Let go of the record's text once its cells are read.
    const auto source = std::move(record.rowsToRead);
    if (!source)
        return {};
    if (source->read) {
        // The rows were made (non-const) by SVArchiveDecodeAttachment: a record that is their only
        // holder hands its cells out, one that shares them with a copy of itself hands out copies.
        auto& kept = const_cast<std::vector<SVArchiveTableRows::Read>&>(*source->read);
        const bool only = source.use_count() == 1;
        for (auto& read : kept) {
            if (read.ended)
                rowEnded(read.row, read.column);
            else
                cell(read.row, read.column, only ? std::move(read.cell) : read.cell);
        }
        return {};
    }
    if (source->straight) {
        const std::string_view text(reinterpret_cast<const char*>(source->text.data()),
                                    source->text.length());
        TableRowsReader reader(
            text.substr(source->straight->begin, source->straight->end - source->straight->begin));
        if (!reader.read(cell, rowEnded))
            return std::unexpected(corrupt("the table's rows no longer read"));
        return {};
    }
    std::optional<NSError> cellError;
    // A key given twice counts as its last value: the cells of an earlier one are passed over.
    const size_t grids = source->grids;
    size_t grid = 0;
    const NSJSONValue::GridReader reader{
        [&](size_t row, size_t column, NSJSONValue json) {
            if (grid != grids)
                return true;
            auto decoded = NSJSONValueCoder<SVArchiveAttributedString>::decode(json, archiveOptions());
            if (!decoded) {
                cellError = SVArchiveErrorInKey(kRowsKey, decoded.error());
                return false;
            }
            json = NSJSONValue();
            cell(row, column, std::move(*decoded));
            return true;
        },
        [&](size_t row, size_t length) {
            if (grid == grids)
                rowEnded(row, length);
        },
        nullptr, [&] { ++grid; }};
    auto read = NSJSONParseHandingOutGrid(
        std::string_view(reinterpret_cast<const char*>(source->text.data()), source->text.length()), kRowsKey,
        reader);
    if (cellError)
        return std::unexpected(*cellError);
    if (!read)
        return std::unexpected(corrupt(read.error().localizedDescription()));
    return {};
}

#define SV_ARCHIVE_INSTANTIATE(Type)                                                                         \
    template std::expected<std::string, NSError> SVArchiveEncode<Type>(const Type&);                         \
    template std::expected<Type, NSError> SVArchiveDecode<Type>(std::string_view);
SV_ARCHIVE_INSTANTIATE(SVArchiveModel)
SV_ARCHIVE_INSTANTIATE(SVArchiveCreator)
SV_ARCHIVE_INSTANTIATE(SVArchiveActivity)
SV_ARCHIVE_INSTANTIATE(SVArchiveAttributedString)
SV_ARCHIVE_INSTANTIATE(SVFolderArchiveModel)
SV_ARCHIVE_INSTANTIATE(SVNoteArchiveModel)
SV_ARCHIVE_INSTANTIATE(SVNoteArchiveModel::EncryptedData)
SV_ARCHIVE_INSTANTIATE(SVAttachmentArchiveModel)
#undef SV_ARCHIVE_INSTANTIATE

// ---- creator ----

SVArchiveCreator SVArchiveCreator::fromMainBundle() {
    SVArchiveCreator creator;
    auto bundle = NSBundle::mainBundle();
    if (!bundle)
        return creator;
    creator.softwareIdentifier = bundle->bundleIdentifier();
    auto text = [&](const std::string& key) -> std::optional<std::string> {
        return bundle->objectForInfoDictionaryKey(key).string();
    };
    creator.softwareVersionName = text("CFBundleShortVersionString");
    creator.softwareVersion = text("CFBundleVersion");
    return creator;
}

const SVArchiveCreator& SVArchiveCreator::defaultCreator() {
    static const SVArchiveCreator creator = fromMainBundle();
    return creator;
}

// The constants SVArchiveCoding.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const NSErrorDomain SVArchiveDecodingErrorDomain = "com.corvane.velloe.archive.decoding";
