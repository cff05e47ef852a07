#include "internal/helmcli/valueflags.h"

namespace verdaline::helmcli {

void AppendValueFlags(OptionList& args, const env::Config& settings, const std::string& secretValuesFile) {
  using C = env::Config;
  if (!settings.Values.empty()) args.Add(&C::Values, {"--set", settings.Values});
  if (!settings.StringValues.empty()) args.Add(&C::StringValues, {"--set-string", settings.StringValues});
  for (const std::string& file : settings.ValuesFiles) args.Add(&C::ValuesFiles, {"--values", file});
  if (!secretValuesFile.empty()) args.Add(&C::SecretValues, {"--values", secretValuesFile});
}

}  // namespace verdaline::helmcli
