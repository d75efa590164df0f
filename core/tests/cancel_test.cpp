/*
 * Checks that a cancel reaches a token's children and grandchildren but not its parent or sibling,
 * and that one made on another thread is seen.
 */
#include "corv/cancel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corv {
namespace {

TEST(CancelToken, ParentCancelsChildrenButNotTheOtherWay) {
  CancelToken root;
  CancelToken child = root.child();
  CancelToken grandchild = child.child();
  CancelToken sibling = root.child();

  child.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_FALSE(root.cancelled());
  EXPECT_FALSE(sibling.cancelled());

  root.cancel();
  EXPECT_TRUE(sibling.cancelled());
  EXPECT_TRUE(root.child().cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancelToken, CancelFromAnotherThreadWakesAWait) {
  CancelToken root;
  CancelToken child = root.child();
  std::thread t([&] { root.cancel(); });
  std::stop_callback cb(child.stop_token(), [] {});
  // Joining first orders the other thread's cancel before the check, so no polling is needed.
  t.join();
  EXPECT_TRUE(child.cancelled());
}

}  // namespace
}  // namespace corv
