#pragma once
// Errors are plain texts. An error may wrap another ("%w: %v") so that callers
// still recognise the wrapped one.
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class Err {
public:
  Err() = default;  // no error
  explicit Err(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), nullptr})) {}

  // "%w: %v": the text of inner, a colon, a blank and detail; the result is inner too.
  static Err wrap(const Err& inner, std::string_view detail) {
    Err e;
    e.node_ = std::make_shared<Node>(Node{inner.text() + ": " + std::string(detail), inner.node_});
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& text() const {
    static const std::string none;
    return node_ ? node_->text : none;
  }
  // Whether this error is target or wraps it.
  bool is(const Err& target) const {
    for (const Node* n = node_.get(); n; n = n->wrapped.get())
      if (n == target.node_.get()) return true;
    return false;
  }

private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> wrapped;
  };
  std::shared_ptr<const Node> node_;
};

}  // namespace qv
