// Photos a task left as they were, and the one way the user is told of them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/SourceRemoval.h"

namespace vx {

// A photo the task left where and as it was, and why.
struct TFileFailure {
  std::filesystem::path File;
  std::string Reason;
};

// How many photos a message names one by one, over all its paragraphs; a box taller than this would leave
// the screen.
inline constexpr size_t kNamedFailures = 15;

// One paragraph of a message: its header, then its photos by name.
struct TFailureParagraph {
  std::string Header;
  std::vector<TFileFailure> Files;
};

// The paragraphs apart by a blank line, those with neither header nor photos left out. Each names its
// photos one a line, "<name>: <reason>." (its name alone when the header gave the reason), while the
// message has named fewer than kNamedFailures; a paragraph cut short ends "and N more.", one with no name
// left for it keeps its header alone (the header tells the count).
std::string FailureParagraphsMessage(const std::vector<TFailureParagraph>& Paragraphs);

// A message of one paragraph: Header and the photos. Empty when there are none.
std::string FileFailuresMessage(const std::string& Header, const std::vector<TFileFailure>& Failures);

// Text with a full stop at its end: the system's words and ours come without one, a reason that brings
// its own keeps it.
std::string AsSentence(const std::string& Text);

// "1 photo was <What>" or "N photos were <What>", then ": <Reason>." (AsSentence), or "." when there is
// no reason: "2 photos were not deleted: Permission denied."
std::string CountedPhotos(size_t Count, const std::string& What, const std::string& Reason);

// The failures grouped by reason, reasons in the order the photos met them: a paragraph each, its
// header Header(count, reason), then those photos by name (the reason said once in the header).
std::vector<TFailureParagraph> FailuresByReason(
    const std::vector<TFileFailure>& Failures,
    const std::function<std::string(size_t Count, const std::string& Reason)>& Header);

// Those paragraphs as one message (FailureParagraphsMessage). Empty when there are none.
std::string FailuresByReasonMessage(
    const std::vector<TFileFailure>& Failures,
    const std::function<std::string(size_t Count, const std::string& Reason)>& Header);

// Files that a stopped move or import had left under a photo's hidden name (see SweepSetAsides), back in
// their folders: a header, then each by name, with the name it was given where its own was taken; then
// those the same import took after they came back, each by the name it came back under with the name it
// was imported as; then those that could not be put back, each with the reason and the hidden name it
// stays under. No paragraph for a kind there is none of.
std::vector<TFailureParagraph> FoundSetAsideParagraphs(const std::vector<platform::TSetAsideFound>& Found);
std::string FoundSetAsideMessage(const std::vector<platform::TSetAsideFound>& Found);

// Paragraphs joined by a blank line, the empty ones left out.
std::string JoinParagraphs(const std::vector<std::string>& Paragraphs);

}  // namespace vx
