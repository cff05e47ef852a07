#include "internal/helmcli/optionlist.h"

#include "internal/env/fields.h"

namespace verdaline::helmcli {

void OptionList::Add(const env::Field<env::Config>::Member& setting, const std::vector<std::string>& words) {
  if (takes_ == Takes::manifestShaping) {
    const env::Field<env::Config>* field = env::FieldOf(setting);
    if (field == nullptr || !field->shapesManifest) return;
  }
  args_.insert(args_.end(), words.begin(), words.end());
}

}  // namespace verdaline::helmcli
