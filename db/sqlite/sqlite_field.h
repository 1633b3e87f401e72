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
Value ConvertStoredField(const RawField& field, ColumnKind kind, std::string_view where);

// ConvertStoredField, with the classes that carry most values (a null, a
// REAL read as a floating-point number, an INTEGER within 32 bits read as an
// integer, a TEXT read as text) converted here, inline where values are read.
inline Value ConvertField(const RawField& field, ColumnKind kind, std::string_view where) {
  Value value;
  value.kind = kind;
  if (field.storage == Storage::kNull) return value;
  value.null = false;
  if (field.storage == Storage::kReal && kind == ColumnKind::kFloat) {
    value.real = field.real;
    return value;
  }
  if (field.storage == Storage::kInteger &&
      (kind == ColumnKind::kInteger || kind == ColumnKind::kAutoIncrement) &&
      field.integer == static_cast<int32_t>(field.integer)) {
    value.integer = field.integer;
    return value;
  }
  if (field.storage == Storage::kText &&
      (kind == ColumnKind::kText || kind == ColumnKind::kLongText)) {
    value.text = field.text;
    return value;
  }
  return ConvertStoredField(field, kind, where);
}

// The group of a declared SQLite column type ("VARCHAR(50)", "currency"),
// compared without case and without its "(n)" size; nullopt when unknown.
std::optional<KindGroup> GroupOfDeclaredType(std::string_view declared);

}  // namespace vorta
