// Connection texts of the three databases: built item by item in the order
// the point-of-sale installation writes them, and parsed back into items.
// A value that could change the text's structure (";", a quote, "=", outer
// blanks) is quoted when built, so a company's file name or a password can
// only ever be the value of its own item. Errors never quote a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorta {

struct ConnectionItem {
  std::string key;
  std::string value;
};

// The company connection text for the database file `data_source` (already a
// path of this platform); it ends with "SFP=False", without a semicolon.
std::string CompanyConnectionText(std::string_view data_source, std::string_view pos_password);

// The declared connection text of a fixed database; it ends with ";".
std::string DeclaredConnectionText(std::string_view data_source, std::string_view password);

// `value` as it stands in a connection text: unchanged when plain, otherwise
// in double quotes with every inner double quote doubled.
std::string QuoteConnectionValue(std::string_view value);

// The "key=value;" items of `text`; a value in "" or '' may hold a doubled
// quote standing for one. Throws Error on a malformed text.
std::vector<ConnectionItem> ParseConnectionText(std::string_view text);

// The value of item `key` (compared without case); nullopt when absent.
// Throws Error when the key is given more than once.
std::optional<std::string> FindConnectionItem(const std::vector<ConnectionItem>& items,
                                              std::string_view key);

}  // namespace vorta
