/*
 * Turns records into JSON, tables or lists of ids, and makes outside text printable. Each Print
 * overload switches on the context's output mode; in table mode it builds rows of cells and hands
 * them to Table, which measures, narrows and lays them out. Text cells pass through Printable
 * before they are measured, so the width functions see valid UTF-8 without line breaks or control
 * characters. One UTF-8 decoder serves both escaping and measuring, which keeps the two in
 * agreement about where a character ends.
 */
#include "cli/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "api_client/json.h"
#include "command_line/decimal.h"

namespace PlokCli {

namespace {

using PlokApi::Json::Style;
using namespace PlokApi::Model;

// The code point of the UTF-8 sequence at text[at], and its length; length 0 for bytes that are
// no UTF-8 (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut short).
struct Decoded {
    char32_t point = 0;
    std::size_t length = 0;
};

// The lead byte gives the length and the first payload bits; each further byte adds six bits. For
// E2 80 A6 the point goes 0x2, 0x80, 0x2026. The index must lie inside the text, as the lead byte
// is read unchecked.
Decoded DecodeUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t point = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // Leads C0 and C1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        // After E0 a second byte below A0 would be overlong, and after ED one above 9F would be a
        // surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
        // U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return {};
        point = (point << 6) | (c & 0x3F);
    }
    return {point, length};
}

// The highest code point accepted here is U+2069, so the four hex digits that Printable writes are
// enough. A range added above U+FFFF would need more digits there.
bool ActsOnTheTerminal(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Writes the highest digit first and drops bits above the requested digits: 0x1b with two digits
// gives 1, then b.
void AppendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Columns a code point takes: 2 for the wide East Asian ranges and most emoji, 0 for combining
// marks, else 1. A terminal's own table may differ at the edges; a cell is then a column off.
int CodePointWidth(char32_t c) {
    // Besides combining marks, this covers zero-width spaces and joiners, direction marks and the
    // emoji variation selector.
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFE0F) return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD)) {
        return 2;
    }
    return 1;
}

// The columns of printable text (what Printable gives: valid UTF-8).
std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        Decoded d = DecodeUtf8(text, at);
        // A byte that does not decode counts as one replacement character of one column, so the
        // loop still advances.
        if (d.length == 0) d = {0xFFFD, 1};
        width += static_cast<std::size_t>(CodePointWidth(d.point));
        at += d.length;
    }
    return width;
}

// `text` cut to at most `width` columns, with "…" where it was cut.
std::string Fit(const std::string& text, std::size_t width) {
    // Text that fits is returned whole; otherwise one column is kept back for the ellipsis.
    // "abcdef" at width 4 becomes "abc…". With wide characters the result may fall a column short:
    // three of them at width 4 leave one plus the ellipsis, 3 columns, since a second would need 4
    // of the 3 available.
    if (DisplayWidth(text) <= width) return text;
    // Must come before the loop, where width - 1 would wrap around for a width of zero.
    if (width == 0) return {};
    std::size_t used = 0, at = 0;
    while (at < text.size()) {
        Decoded d = DecodeUtf8(text, at);
        if (d.length == 0) d = {0xFFFD, 1};
        const auto w = static_cast<std::size_t>(CodePointWidth(d.point));
        if (used + w > width - 1) break;
        used += w;
        at += d.length;
    }
    return text.substr(0, at) + "\u2026";
}

// An absent value gives an empty cell. Escaping here turns a line break in a title into visible
// text, so it can't split a table row.
std::string Cell(const std::optional<std::string>& text) {
    return text ? Printable(*text) : std::string();
}

template <class Number>
std::string Cell(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : std::string();
}

// Empty when the file versions, the share entry or its URL is absent.
std::string ClipLink(const Plok& clip) {
    return clip.FileVersions && clip.FileVersions->share ? Cell(clip.FileVersions->share->Url)
                                                         : std::string();
}

using Clips = std::optional<std::vector<std::shared_ptr<Plok>>>;
using Channels = std::optional<std::vector<std::shared_ptr<Channel>>>;
using Tags = std::optional<std::vector<std::shared_ptr<Tag>>>;

// What people look at in a clip: the title, whose channel, how long, and the link to share.
std::string ClipTable(const Clips& clips, int width) {
    std::vector<std::vector<std::string>> rows;
    // An absent list is treated as an empty one, which leaves a table of only the header; null
    // entries are skipped.
    for (const auto& clip : clips.value_or(std::vector<std::shared_ptr<Plok>>{})) {
        if (!clip) continue;
        rows.push_back({std::to_string(clip->Id), Cell(clip->Title),
                        clip->Channel ? Cell(clip->Channel->Title) : std::string(),
                        Cell(clip->Duration), ClipLink(*clip)});
    }
    // ID and DURATION have no minimum and keep their full width. TITLE and CHANNEL shrink first,
    // to 12 and 8 columns; LINK is in round 1 and gives way only when those two are used up.
    return Table({{"ID"}, {"TITLE", 12}, {"CHANNEL", 8}, {"DURATION"}, {"LINK", 16, 1}}, rows,
                 width);
}

std::string ChannelTable(const Channels& channels, int width) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& channel : channels.value_or(std::vector<std::shared_ptr<Channel>>{})) {
        if (!channel) continue;
        rows.push_back({std::to_string(channel->Id), Cell(channel->Title), Cell(channel->Permalink),
                        Cell(channel->PloksCount), Cell(channel->FollowersCount)});
    }
    return Table({{"ID"}, {"TITLE", 12}, {"PERMALINK", 10}, {"CLIPS"}, {"FOLLOWERS"}}, rows, width);
}

std::string TagTable(const Tags& tags, int width) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& tag : tags.value_or(std::vector<std::shared_ptr<Tag>>{})) {
        if (!tag) continue;
        rows.push_back({std::to_string(tag->Id), Cell(tag->Title), Cell(tag->Value)});
    }
    return Table({{"ID"}, {"TITLE", 12}, {"VALUE", 10}}, rows, width);
}

// One id to a line, each line ended, so results can be joined directly; an absent list gives an
// empty string.
template <class Item>
std::string Ids(const std::optional<std::vector<std::shared_ptr<Item>>>& items) {
    std::string out;
    for (const auto& item : items.value_or(std::vector<std::shared_ptr<Item>>{})) {
        if (item) out += std::to_string(item->Id) + '\n';
    }
    return out;
}

template <class Record>
std::string Json(const std::shared_ptr<Record>& record) {
    return (record ? PlokApi::Json::Encode(*record, Style::Indented) : "null") + "\n";
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = DecodeUtf8(text, at);
        if (d.length == 0) {
            // Only this one byte is escaped and decoding resumes at the next, so a stray FF before
            // an A gives \xff and then the A itself.
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(text[at]), 2);
            ++at;
            continue;
        }
        if (!ActsOnTheTerminal(d.point)) {
            out.append(text, at, d.length);
        } else if (d.point == '\n') {
            out += "\\n";
        } else if (d.point == '\t') {
            out += "\\t";
        } else if (d.point == '\r') {
            out += "\\r";
        } else if (d.point < 0x80) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned>(d.point), 2);
        } else {
            out += "\\u";
            AppendHex(out, static_cast<unsigned>(d.point), 4);
        }
        at += d.length;
    }
    return out;
}

int TerminalWidth() {
    winsize size{};
    // The call fails when standard output is no terminal, and some terminals report zero columns;
    // both cases fall through to COLUMNS.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
        // A value that does not parse, is not positive or exceeds 10000 is ignored in favour of
        // 80.
        const std::optional<int> value = CommandLine::ParseDecimal<int>(columns);
        if (value && *value > 0 && *value <= 10000) return *value;
    }
    return 80;
}

// Works in three steps: natural widths from headers and cells, narrowing by rounds until the total
// fits, then output of each line. Needs at least one column, since the gap count is the number of
// columns less one.
std::string Table(const std::vector<Column>& columns,
                  const std::vector<std::vector<std::string>>& rows, int width) {
    constexpr std::size_t kGap = 2;
    std::vector<std::size_t> widths;
    for (const Column& column : columns) widths.push_back(DisplayWidth(column.header));
    for (const auto& row : rows) {
        // Cells beyond the last column are ignored, and a short row is filled with blanks when it
        // is written.
        for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    // The widest column that may give way gives a column at a time, so that the narrowing is
    // shared among them rather than taken from one.
    const auto total = [&] {
        std::size_t sum = kGap * (columns.size() - 1);
        for (std::size_t w : widths) sum += w;
        return sum;
    };
    // A zero or negative width becomes 1 before the conversion to an unsigned type, where a
    // negative one would turn into a huge limit.
    const auto limit = static_cast<std::size_t>(std::max(width, 1));
    int lastRound = 0;
    for (const Column& column : columns) lastRound = std::max(lastRound, column.round);
    for (int round = 0; round <= lastRound; ++round) {
        // Say clip widths are 3, 40, 20, 8 and 30. With 8 blanks of gaps the total is 109, and a
        // limit of 80 needs 29 columns back. TITLE falls from 40 to 20, then it and CHANNEL take
        // turns for the other 9 and end at 15 and 16. LINK keeps its 30.
        while (total() > limit) {
            std::size_t widest = columns.size();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].minimum == 0 || columns[i].round != round ||
                    widths[i] <= columns[i].minimum) {
                    continue;
                }
                // The strict comparison lets the leftmost column win a tie.
                if (widest == columns.size() || widths[i] > widths[widest]) widest = i;
            }
            // The column count stands for none found. If the last round ends this way too, the
            // table stays wider than the limit.
            if (widest == columns.size()) break;  // this round's columns are as narrow as they go
            --widths[widest];
        }
    }
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string cell = Fit(i < cells.size() ? cells[i] : std::string(), widths[i]);
            text += cell;
            // Padding goes by the columns the cut cell really takes, as Fit may return one less
            // than asked. The last column gets none.
            if (i + 1 < columns.size()) text.append(widths[i] - DisplayWidth(cell) + kGap, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + '\n';
    };
    std::vector<std::string> header;
    for (const Column& column : columns) header.push_back(column.header);
    line(header);
    for (const auto& row : rows) line(row);
    return out;
}

// A null page prints null in JSON and nothing in the other modes, and still returns 0.
int Print(Context& context, const std::shared_ptr<Timeline>& page) {
    switch (context.output) {
        case OutputMode::Json: context.out << Json(page); break;
        case OutputMode::Table:
            if (page) context.out << ClipTable(page->Ploks, context.width);
            break;
        case OutputMode::Ids:
            if (page) context.out << Ids(page->Ploks);
            break;
    }
    return 0;
}

int Print(Context& context, const std::shared_ptr<GeneralSearchResult>& result) {
    switch (context.output) {
        case OutputMode::Json: context.out << Json(result); break;
        case OutputMode::Table:
            // Each search answers its own lists: a list that is absent gets no table.
            if (result && result->Channels) {
                context.out << ChannelTable(result->Channels, context.width);
                // The blank line separates two tables, so it is written only when a clip table
                // follows.
                if (result->Ploks) context.out << '\n';
            }
            if (result && result->Ploks) context.out << ClipTable(result->Ploks, context.width);
            break;
        case OutputMode::Ids:
            // Channel ids come before clip ids, in the same order as the tables and with nothing
            // between them.
            if (result) context.out << Ids(result->Channels) << Ids(result->Ploks);
            break;
    }
    return 0;
}

int Print(Context& context, const std::shared_ptr<Plok>& clip) {
    switch (context.output) {
        case OutputMode::Json: context.out << Json(clip); break;
        case OutputMode::Table:
            // A list of one lets a single clip share the table layout of a page.
            if (clip) context.out << ClipTable(std::vector{clip}, context.width);
            break;
        case OutputMode::Ids:
            if (clip) context.out << clip->Id << '\n';
            break;
    }
    return 0;
}

int Print(Context& context, const std::shared_ptr<Channel>& channel) {
    switch (context.output) {
        case OutputMode::Json: context.out << Json(channel); break;
        case OutputMode::Table:
            if (channel) context.out << ChannelTable(std::vector{channel}, context.width);
            break;
        case OutputMode::Ids:
            if (channel) context.out << channel->Id << '\n';
            break;
    }
    return 0;
}

int Print(Context& context, const Tags& tags) {
    switch (context.output) {
        case OutputMode::Json:
            context.out << (tags ? PlokApi::Json::EncodeSequence(*tags, Style::Indented) : "null")
                        << '\n';
            break;
        case OutputMode::Table:
            // A list that is present but empty still prints the header; only an absent one prints
            // nothing.
            if (tags) context.out << TagTable(tags, context.width);
            break;
        case OutputMode::Ids: context.out << Ids(tags); break;
    }
    return 0;
}

}  // namespace PlokCli
