// The export document under construction. Elements are always appended as the
// last child of their parent, so the document is streamed to its file as it
// is built: adding a child to `parent` closes every element opened below it.
// Memory stays bounded whatever the size of a record.
#pragma once

#include <string_view>

namespace vorta {

class XmlDocument {
 public:
  // A handle of an element that is still open (its depth in the open path).
  using Element = int;

  virtual ~XmlDocument() = default;
  // Appends a new element named `name` as the last child of `parent`.
  // REQUIRES: `parent` is still open (no sibling of it was added since).
  virtual Element AddElement(Element parent, std::string_view name) = 0;
  // Gives a freshly added element its one text child (also when empty).
  virtual void SetText(Element element, std::string_view text) = 0;
  // AddElement followed by SetText: the hot path of every record writer.
  virtual void AddTextElement(Element parent, std::string_view name, std::string_view text) = 0;
  // Appends `content`, text elements made by XmlContent (xml_writer.h), as
  // the next children of `parent`; nothing when it is empty.
  virtual void AddContent(Element parent, std::string_view content) = 0;
};

}  // namespace vorta
