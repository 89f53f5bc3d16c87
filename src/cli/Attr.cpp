// attr: sets (+) or clears (-) read-only (r), system (s) and archived (a)
// in every entry of the files the patterns select. A change is written
// "+r" or "-rs", any case; a pattern that looks like one is written with
// its user area ("0:+R"). A read-only file takes attribute changes: this
// is how it stops being one.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/Change.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cpm/Write.h"

namespace cli {

namespace {

struct AttrOptions {
  std::string Image;
  // The arguments after IMAGE: changes and patterns. CLI11 keeps the ones
  // that start with "-" apart, among the arguments it does not know.
  std::vector<std::string> Arguments;
  bool ForceDamaged = false;
  std::vector<cpm::AttributeChange> Changes;
  std::vector<std::string> Patterns;
};

bool IsChange(const std::string& text) {
  static const std::regex change("[+-][rsaRSA]+");
  return std::regex_match(text, change);
}

// A sign and letters that are not all of r, s and a: meant as a change,
// not as a file's name (a file named so is written with its user area).
bool LooksLikeChange(const std::string& text) {
  static const std::regex letters("[+-][A-Za-z]+");
  return std::regex_match(text, letters);
}

image::Attribute AttributeOf(char letter) {
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'r': return image::Attribute::ReadOnly;
    case 's': return image::Attribute::System;
    default: return image::Attribute::Archived;
  }
}

// Sorts the arguments into changes and patterns; throws a usage error.
void Sort(AttrOptions& options, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") continue;
    if (!IsChange(argument)) {
      if (LooksLikeChange(argument)) {
        throw CLI::ValidationError(argument + " is not one of the changes +r -r +s -s +a -a (a file named " +
                                   argument + " is written 0:" + argument + ")");
      }
      if (argument.starts_with("-")) throw CLI::ExtrasError({argument});
      try {
        cpm::Pattern::Parse(argument);
      } catch (const cpm::PatternError& error) {
        throw CLI::ValidationError("PATTERN", error.what());
      }
      options.Patterns.push_back(argument);
      continue;
    }
    for (const char letter : argument.substr(1)) {
      const cpm::AttributeChange change{AttributeOf(letter), argument[0] == '+'};
      const auto clash = std::find_if(options.Changes.begin(), options.Changes.end(),
                                      [&](const auto& c) { return c.Which == change.Which && c.On != change.On; });
      if (clash != options.Changes.end()) {
        throw CLI::ValidationError(std::string("+") + letter + " and -" + letter + " contradict each other");
      }
      options.Changes.push_back(change);
    }
  }
  if (options.Changes.empty()) throw CLI::ValidationError("a change (+r -r +s -s +a -a) is required");
  if (options.Patterns.empty()) throw CLI::ValidationError("PATTERN is required");
}

int RunAttr(Context& context, const AttrOptions& options) {
  return RunChange(context, options.Image, {options.ForceDamaged, ""}, [&](cpm::Disk& disk) {
    const std::vector<cpm::File> files = cpm::Files(disk);
    const auto chosen = Select(context, options.Image, files, options.Patterns);
    if (!chosen) return false;
    for (const cpm::File* file : *chosen) cpm::SetAttributes(disk, *file, options.Changes);
    return true;
  });
}

}  // namespace

Runner DefineAttr(CLI::App& command) {
  auto options = std::make_shared<AttrOptions>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command.add_option("CHANGE PATTERN", options->Arguments,
                     "Changes +r -r (read-only), +s -s (system), +a -a (archived), also together as in -rs; "
                     "then [U:]NAME.TYP with * and ?, any case, user 0 without U:");
  AddForceDamaged(command, options->ForceDamaged);
  command.allow_extras();
  CLI::App* self = &command;
  command.callback([options, self] {
    std::vector<std::string> arguments = options->Arguments;
    const std::vector<std::string> extras = self->remaining();
    arguments.insert(arguments.end(), extras.begin(), extras.end());
    Sort(*options, arguments);
  });
  return [options](Context& context) { return RunAttr(context, *options); };
}

}  // namespace cli
