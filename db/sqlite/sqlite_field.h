// Reading a SQLite field as the kind its query declares. A file can hold any
// storage class in any column, so each kind accepts the classes that carry
// its values exactly and refuses the rest with an Error naming table and
// column: nothing is silently read as 0 or empty. NULL is null for every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value.h"
#include "db/sql_text.h"

namespace vorta {

// Storage classes, numbered as SQLite numbers them.
enum class Storage : uint8_t { kInteger = 1, kReal = 2, kText = 3, kBlob = 4, kNull = 5 };

// One field as stored. For text kinds an INTEGER or REAL arrives already
// rendered by SQLite in `text`, with its class kept in `storage`.
struct RawField {
  Storage storage = Storage::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// Converts `field` to a Value of `kind`. `where` ("table.column") names the
// field in the Error thrown when the stored value does not fit the kind.
Value ConvertField(const RawField& field, ColumnKind kind, std::string_view where);

// The group of a declared SQLite column type ("VARCHAR(50)", "currency"),
// compared without case and without its "(n)" size; nullopt when unknown.
std::optional<KindGroup> GroupOfDeclaredType(std::string_view declared);

}  // namespace vorta
