/*
 * Pins the starting values of the App record and the value behaviour of the types around it:
 * filters, queued actions and picker slots. Copies of a PickerSlot point at the same busy and
 * result objects, which lets a thread hand a folder back, whereas two App objects must each make
 * their own.
 */
#include "state/app.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corv {
namespace {

TEST(AppRecord, StartsWithInitialValues) {
  App app;
  EXPECT_EQ(app.sort_column, SortColumn::Added);
  EXPECT_FALSE(app.sort_ascending);
  EXPECT_EQ(app.filter, Filter{filter::All{}});
  EXPECT_EQ(app.page, Page::Downloads);
  EXPECT_TRUE(app.add_start_now);
  EXPECT_TRUE(app.setup_measure);
  EXPECT_TRUE(app.setup_organize);
  EXPECT_FALSE(app.add_open || app.organize_open || app.delete_partial || app.start_minimized);
  EXPECT_TRUE(app.selection.empty() && app.confirm_ids.empty() && app.search.empty());
  EXPECT_FALSE(app.details_id || app.last_launch_at_login);
  EXPECT_FALSE(app.settings_form.has_value());
  EXPECT_EQ(app.zoom, 1.0F);
  EXPECT_EQ(app.last_generation, 0U);
  // Stops the test on null, because the next check goes through the pointer.
  ASSERT_NE(app.state, nullptr);
  EXPECT_FALSE(app.state->snapshot().connected);
  EXPECT_FALSE(app.registration_message->get());
}

TEST(AppRecord, TwoAppsShareNothing) {
  App a;
  App b;
  a.add_picker.result->set("/tmp/x");
  a.registration_message->set("ok");
  EXPECT_FALSE(b.add_picker.result->get());
  // The two slots inside one App must be separate as well, or a folder picked for one purpose
  // would turn up in the other.
  EXPECT_FALSE(a.organize_picker.result->get());
  EXPECT_FALSE(b.registration_message->get());
  EXPECT_NE(a.state, b.state);
}

TEST(PickerSlot, TakeEmptiesTheResult) {
  PickerSlot slot;
  EXPECT_FALSE(slot.busy->get());
  PickerSlot shared_with_thread = slot;  // the thread holds the same values
  shared_with_thread.result->set("/home/u/Downloads");
  EXPECT_EQ(slot.result->take(), "/home/u/Downloads");
  EXPECT_FALSE(slot.result->take());
}

TEST(Filters, PayloadTakesPartInEquality) {
  EXPECT_EQ(Filter{filter::Category{4}}, Filter{filter::Category{4}});
  EXPECT_NE(Filter{filter::Category{4}}, Filter{filter::Category{5}});
  EXPECT_NE(Filter{filter::Status{Status::Paused}}, Filter{filter::Status{Status::Failed}});
  EXPECT_NE(Filter{filter::Torrents{}}, Filter{filter::All{}});
}

TEST(UiActions, KeepTheirPayload) {
  std::vector<UiAction> pending;
  pending.emplace_back(ui_action::Send{command::Pause{3}});
  pending.emplace_back(ui_action::RemoveRow{7});
  pending.emplace_back(ui_action::DismissNotice{});
  EXPECT_EQ(pending[0], UiAction{ui_action::Send{command::Pause{3}}});
  // Both sides carry id 3; only the kind of command inside Send differs, and that alone must make
  // them unequal.
  EXPECT_NE(pending[0], UiAction{ui_action::Send{command::Resume{3}}});
  EXPECT_EQ(std::get<ui_action::RemoveRow>(pending[1]).id, 7U);
}

}  // namespace
}  // namespace corv
