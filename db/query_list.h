// What every database layer keeps of its queries: the connection's list of
// the queries it tells when their statements must go (the connection closes,
// a write or a commit ends their reads), each query on it for exactly its
// life, and the name a query goes by in messages.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "db/sql_text.h"

namespace vorta {

// The queries of one connection, in the order they were made. `Query` is the
// layer's own query type (or the interface its connection calls).
template <typename Query>
class QueryList {
 public:
  // A query's place on the list, from the query's construction to its
  // destruction. A member of the query, declared after the member that keeps
  // the list alive (the shared connection state), so that it goes first.
  class Entry {
   public:
    Entry(QueryList& list, Query* query) : list_(list), query_(query) {
      list_.queries_.push_back(query_);
    }
    ~Entry() { std::erase(list_.queries_, query_); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    QueryList& list_;
    Query* query_;
  };

  auto begin() const { return queries_.begin(); }
  auto end() const { return queries_.end(); }

 private:
  std::vector<Query*> queries_;
};

// The tables a query reads, for its messages: "tbl_web_acciones,
// Tbl_App_Saldos"; a subquery is "(subquery)", a query of no table "query".
inline std::string QueryName(const std::vector<TableRef>& tables) {
  std::string name;
  for (const TableRef& table : tables) {
    if (!name.empty()) name += ", ";
    name += table.table.empty() ? "(subquery)" : table.table;
  }
  return name.empty() ? "query" : name;
}

}  // namespace vorta
