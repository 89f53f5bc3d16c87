/*
 * Joins two refusals, CP/M's first; the platform's check sees only names CP/M accepts.
 */
#include "volume/NewNames.h"

#include "cpm/Names.h"
#include "platform/FileName.h"

namespace volume {

std::optional<std::string> NewNameProblem(std::string_view name) {
  if (auto problem = cpm::NameProblem(name)) return problem;
  return platform::PlainFileNameProblem(name);
}

}  // namespace volume
