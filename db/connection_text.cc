#include "db/connection_text.h"

#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/error.h"

namespace vorta {
namespace {

enum class Fill { kLiteral, kDataSource, kPassword };

struct ItemSpec {
  std::string_view key;
  std::string_view value;  // as written in the text; "" is an empty quoted value
  Fill fill = Fill::kLiteral;
  bool company_only = false;  // absent from the declared texts
};

// Every item of the connection texts, in their order.
constexpr ItemSpec kItems[] = {
    {"Provider", "Microsoft.Jet.OLEDB.4.0"},
    {"Password", "\"\"", Fill::kLiteral, true},
    {"User ID", "Admin"},
    {"Data Source", "", Fill::kDataSource},
    {"Mode", "Share Deny None"},
    {"Extended Properties", "\"\"", Fill::kLiteral, true},
    {"Jet OLEDB:System database", "\"\""},
    {"Jet OLEDB:Registry Path", "\"\""},
    {"Jet OLEDB:Database Password", "", Fill::kPassword},
    {"Jet OLEDB:Engine Type", "5"},
    {"Jet OLEDB:Database Locking Mode", "1"},
    {"Jet OLEDB:Global Partial Bulk Ops", "2"},
    {"Jet OLEDB:Global Bulk Transactions", "1"},
    {"Jet OLEDB:New Database Password", "\"\""},
    {"Jet OLEDB:Create System Database", "False"},
    {"Jet OLEDB:Encrypt Database", "False"},
    {"Jet OLEDB:Don't Copy Locale on Compact", "False"},
    {"Jet OLEDB:Compact Without Replica Repair", "False"},
    {"Jet OLEDB:SFP", "False"},
};

std::string BuildText(bool company, std::string_view data_source, std::string_view password) {
  std::string text;
  for (const ItemSpec& item : kItems) {
    if (item.company_only && !company) continue;
    if (!text.empty()) text += ';';
    text += item.key;
    text += '=';
    if (item.fill == Fill::kDataSource) {
      text += QuoteConnectionValue(data_source);
    } else if (item.fill == Fill::kPassword) {
      text += QuoteConnectionValue(password);
    } else {
      text += item.value;
    }
  }
  return company ? text : text + ';';
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

// Reads the quoted value opening at `pos`; returns the position after it.
size_t ReadQuotedValue(std::string_view text, size_t pos, const std::string& key,
                       std::string* value) {
  const char quote = text[pos];
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] != quote) {
      *value += text[pos];
    } else if (pos + 1 < text.size() && text[pos + 1] == quote) {
      *value += quote;
      ++pos;
    } else {
      pos = SkipBlanks(text, pos + 1);
      if (pos < text.size() && text[pos] != ';') {
        throw Error("connection text: item \"" + key + "\" has text after its quoted value");
      }
      return pos;
    }
  }
  throw Error("connection text: item \"" + key + "\" has an unterminated quoted value");
}

}  // namespace

std::string CompanyConnectionText(std::string_view data_source, std::string_view pos_password) {
  return BuildText(true, data_source, pos_password);
}

std::string DeclaredConnectionText(std::string_view data_source, std::string_view password) {
  return BuildText(false, data_source, password);
}

std::string QuoteConnectionValue(std::string_view value) {
  const bool plain = value.find_first_of(";\"'=") == std::string_view::npos &&
                     (value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())));
  if (plain) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

std::vector<ConnectionItem> ParseConnectionText(std::string_view text) {
  std::vector<ConnectionItem> items;
  size_t pos = 0;
  while ((pos = SkipBlanks(text, pos)) < text.size()) {
    if (text[pos] == ';') {
      ++pos;
      continue;
    }
    const size_t equals = text.find_first_of("=;", pos);
    if (equals == std::string_view::npos || text[equals] != '=') {
      throw Error("connection text: item " + std::to_string(items.size() + 1) + " has no \"=\"");
    }
    ConnectionItem item{std::string(Trim(text.substr(pos, equals - pos))), ""};
    if (item.key.empty()) {
      throw Error("connection text: item " + std::to_string(items.size() + 1) + " has no key");
    }
    pos = SkipBlanks(text, equals + 1);
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
      pos = ReadQuotedValue(text, pos, item.key, &item.value);
    } else {
      const size_t end = std::min(text.find(';', pos), text.size());
      item.value = std::string(Trim(text.substr(pos, end - pos)));
      pos = end;
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> FindConnectionItem(const std::vector<ConnectionItem>& items,
                                              std::string_view key) {
  const ConnectionItem* found = nullptr;
  for (const ConnectionItem& item : items) {
    if (!EqualsNoCase(item.key, key)) continue;
    if (found != nullptr) {
      throw Error("connection text: item \"" + std::string(key) + "\" is given more than once");
    }
    found = &item;
  }
  if (found == nullptr) return std::nullopt;
  return found->value;
}

}  // namespace vorta
