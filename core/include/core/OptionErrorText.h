#pragma once

#include <exception>
#include <string>

namespace varnello {
namespace modules {

/// The text of a command-line option error (any exception; Boost.Program_options' errors in
/// particular), safe for any command line. The option library fills its error texts by replacing
/// "%name%" placeholders with the words of the command line until no placeholder is left, so a word
/// that holds one of its placeholders ("--x%canonical_option%") would make `what()` loop forever.
/// Such words go into the text with their '%' masked, and the masks become '%' again in the
/// finished text. Any thread; never throws beyond what `what()` throws.
std::string optionErrorText(const std::exception& error);

}  // namespace modules
}  // namespace varnello
