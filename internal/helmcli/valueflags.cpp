#include "internal/helmcli/valueflags.h"

namespace verdaline::helmcli {

void AppendValueFlags(std::vector<std::string>& args, const env::Config& settings,
                      const std::string& secretValuesFile) {
  if (!settings.Values.empty()) args.insert(args.end(), {"--set", settings.Values});
  if (!settings.StringValues.empty()) args.insert(args.end(), {"--set-string", settings.StringValues});
  for (const std::string& file : settings.ValuesFiles) args.insert(args.end(), {"--values", file});
  if (!secretValuesFile.empty()) args.insert(args.end(), {"--values", secretValuesFile});
}

}  // namespace verdaline::helmcli
