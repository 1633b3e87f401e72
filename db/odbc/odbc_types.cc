#include "db/odbc/odbc_types.h"

#include "base/ascii.h"
#include "db/odbc/odbc_api.h"

namespace vorta {
namespace {

bool IsCharacterType(int sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

// Type names of character columns that hold another kind's values as text.
std::optional<KindGroup> GroupOfCharacterTypeName(std::string_view type_name) {
  constexpr struct {
    std::string_view name;
    KindGroup group;
  } kNames[] = {{"currency", KindGroup::kDecimal}, {"money", KindGroup::kDecimal},
                {"decimal", KindGroup::kDecimal},  {"numeric", KindGroup::kDecimal},
                {"bool", KindGroup::kBoolean},     {"boolean", KindGroup::kBoolean}};
  for (const auto& entry : kNames) {
    if (EqualsNoCase(type_name, entry.name)) return entry.group;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KindGroup> OdbcKindGroup(int sql_type, std::string_view type_name) {
  if (IsCharacterType(sql_type)) {
    return GroupOfCharacterTypeName(type_name).value_or(KindGroup::kText);
  }
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return KindGroup::kInteger;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
      return KindGroup::kFloat;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return KindGroup::kDecimal;
    case SQL_BIT:
      return KindGroup::kBoolean;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_DATE:
      return KindGroup::kDateTime;
    default:
      return std::nullopt;
  }
}

}  // namespace vorta
