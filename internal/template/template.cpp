/*
 * Joins the parser, the built-in function table and the executor behind one movable class, which
 * owns the parsed tree and lends it to each render.
 */
#include "internal/template/template.h"

#include "internal/template/exec.h"
#include "internal/template/funcs.h"
#include "internal/template/parse/parse.h"

namespace verdaline::tmpl {

namespace {

bool isBuiltin(std::string_view name) { return FindBuiltin(name) != nullptr; }

}  // namespace

Template::Template(std::unique_ptr<const parse::Tree> tree) : tree_(std::move(tree)) {}
// The moves and the destructor are defaulted here, not in the header, because destroying the
// unique_ptr needs the complete Tree type, which the header only declares.
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

base::Result<Template> Template::Parse(std::string name, std::string_view text) {
  base::Result<std::unique_ptr<parse::Tree>> tree = parse::Parse(std::move(name), text, isBuiltin);
  if (!tree.ok()) return tree.status();
  return Template(std::move(tree).value());
}

base::Status Template::Execute(base::OutputStream& out, const Value& data) const {
  if (!tree_) return base::Status::Error("template: incomplete or empty template");
  return ExecuteTree(*tree_, out, data);
}

const std::string& Template::name() const {
  // A static, because the function returns a reference that must outlive the call.
  static const std::string kNoName;
  return tree_ ? tree_->name : kNoName;
}

}  // namespace verdaline::tmpl
