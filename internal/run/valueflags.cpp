#include "internal/run/valueflags.h"

namespace verdaline::run {

void AppendValueFlags(std::vector<std::string>& args, const std::string& values,
                      const std::string& stringValues, const std::vector<std::string>& valuesFiles) {
  if (!values.empty()) args.insert(args.end(), {"--set", values});
  if (!stringValues.empty()) args.insert(args.end(), {"--set-string", stringValues});
  for (const std::string& file : valuesFiles) args.insert(args.end(), {"--values", file});
}

}  // namespace verdaline::run
