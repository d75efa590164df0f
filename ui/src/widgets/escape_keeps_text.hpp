#pragma once
// Dear ImGui ends a text edit on Escape by putting back what the field held
// when it took the keyboard. The dialogs' fields keep what was typed for
// the next opening instead: called just before the field's edit, with the
// same label, this lets go of the field on Escape without that revert.
namespace corv {

void escape_keeps_text(const char* label);

}  // namespace corv
