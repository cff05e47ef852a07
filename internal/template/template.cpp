#include "internal/template/template.h"

#include "internal/template/exec.h"
#include "internal/template/parse.h"

namespace verdaline::tmpl {

Template::Template(std::unique_ptr<const Tree> tree) : tree_(std::move(tree)) {}
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

base::Result<Template> Template::Parse(std::string name, std::string_view text) {
  base::Result<std::unique_ptr<Tree>> tree = ParseTree(std::move(name), text);
  if (!tree.ok()) return tree.status();
  return Template(std::move(tree).value());
}

base::Status Template::Execute(base::OutputStream& out, const Value& data) const {
  if (!tree_) return base::Status::Error("template: incomplete or empty template");
  return ExecuteTree(*tree_, out, data);
}

const std::string& Template::name() const {
  static const std::string kNoName;
  return tree_ ? tree_->name : kNoName;
}

}  // namespace verdaline::tmpl
