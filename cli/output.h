#pragma once

// How plok prints what the service answered: records as JSON (the default), as a table fitted to
// the terminal, or one id a line; and any text from outside made safe for a terminal.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/model/general_search_result.h"
#include "api_client/model/timeline.h"
#include "cli/cli.h"

namespace PlokCli {

// `text` with every character that a terminal would act on written as an escape instead: C0 and
// C1 controls and DEL ("\x1b", "\n", "\u009b"), the marks that reorder or break lines (U+2028,
// U+2029, U+202A to U+202E, U+2066 to U+2069), and bytes that are no UTF-8 ("\xff"). Text without
// them comes back unchanged, so applying it twice changes nothing more.
std::string Printable(std::string_view text);

// The width of the terminal on standard output (TIOCGWINSZ), else COLUMNS, else 80.
int TerminalWidth();

// Records as --output has them; each returns the exit status (0). No record prints "null" as
// JSON and nothing in the other modes.
int Print(Context& context, const std::shared_ptr<PlokApi::Model::Timeline>& page);
int Print(Context& context, const std::shared_ptr<PlokApi::Model::GeneralSearchResult>& result);
int Print(Context& context, const std::shared_ptr<PlokApi::Model::Plok>& clip);
int Print(Context& context, const std::shared_ptr<PlokApi::Model::Channel>& channel);
int Print(Context& context,
          const std::optional<std::vector<std::shared_ptr<PlokApi::Model::Tag>>>& tags);

// A table of `rows` under `header`, columns two blanks apart, no column wider than needed and the
// whole no wider than `width` where the flexible columns can give way (cut with "…"): those of
// the lowest `round` first, down to their minimum, the widest of them a column at a time.
struct Column {
    std::string header;
    std::size_t minimum = 0;  // 0: never narrowed
    int round = 0;
};
std::string Table(const std::vector<Column>& columns,
                  const std::vector<std::vector<std::string>>& rows, int width);

}  // namespace PlokCli
