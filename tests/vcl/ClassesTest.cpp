// Objects, persistent objects and components: class names, the assignment error,
// ownership and removal notification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- TObject and TPersistent -----------------------------------------------------

class TPlain : public TPersistent {};

// Knows how to copy itself into a TTarget, and nothing else.
class TTarget;
class TSource : public TPersistent {
 public:
  int Value = 0;

 protected:
  void AssignTo(TPersistent* dest) override;
};

class TTarget : public TPersistent {
 public:
  int Value = 0;
  // Takes TTarget sources itself, hands every other kind on to the library.
  void Assign(TPersistent* source) override {
    if (auto* other = dynamic_cast<TTarget*>(source)) {
      Value = other->Value;
      return;
    }
    TPersistent::Assign(source);
  }
};

void TSource::AssignTo(TPersistent* dest) {
  if (auto* target = dynamic_cast<TTarget*>(dest)) {
    target->Value = Value;
    return;
  }
  TPersistent::AssignTo(dest);
}

TEST(TObjectTest, ClassNameIsTheBareClassName) {
  TPlain plain;
  TSource source;
  TComponent component(nullptr);
  EXPECT_EQ(plain.ClassName(), "TPlain");  // anonymous namespace dropped
  EXPECT_EQ(source.ClassName(), "TSource");
  EXPECT_EQ(component.ClassName(), "TComponent");
  const TObject& asBase = source;
  EXPECT_EQ(asBase.ClassName(), "TSource");  // the dynamic class, not the static one
}

AnsiString AssignMessage(TPersistent& dest, TPersistent* source) {
  try {
    dest.Assign(source);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

TEST(TPersistentTest, AssignFromAnUnrelatedClassRaisesTheAssignmentError) {
  TPlain plain;
  TTarget target;
  TSource source;
  EXPECT_EQ(AssignMessage(target, &plain), "Cannot assign a TPlain to a TTarget");
  EXPECT_EQ(AssignMessage(plain, &target), "Cannot assign a TTarget to a TPlain");
  EXPECT_EQ(AssignMessage(plain, &source), "Cannot assign a TSource to a TPlain");
}

TEST(TPersistentTest, AssignFromNothingNamesNil) {
  TTarget target;
  TPlain plain;
  EXPECT_EQ(AssignMessage(target, nullptr), "Cannot assign a nil to a TTarget");
  EXPECT_EQ(AssignMessage(plain, nullptr), "Cannot assign a nil to a TPlain");
}

TEST(TPersistentTest, AssignUsesTheSourcesAssignToWhenTheTargetDoesNotKnowIt) {
  TSource source;
  source.Value = 42;
  TTarget target;
  target.Assign(&source);  // TTarget does not know TSource; TSource knows TTarget
  EXPECT_EQ(target.Value, 42);

  TTarget other;
  other.Value = 7;
  target.Assign(&other);
  EXPECT_EQ(target.Value, 7);
}

TEST(TPersistentTest, TheAssignmentErrorIsAnException) {
  TPlain a, b;
  EXPECT_THROW(a.Assign(&b), Exception);
}

// --- TComponent ------------------------------------------------------------------

// Writes what happens to it into a shared log: "<name> freed",
// "<name>: insert <other>", "<name>: remove <other>".
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, const char* name, std::vector<std::string>* log)
      : TComponent(owner), FLog(log) {
    SetName(name);
  }
  ~TProbe() override { FLog->push_back(Name() + " freed"); }

  // Run when this probe is told that a component goes away.
  std::function<void(TComponent*)> OnRemove;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // The component may be half destroyed: only its name field is read, which the
    // base part keeps until the very end.
    FLog->push_back(Name() + ": " + (operation == opInsert ? "insert " : "remove ") +
                    component->Name());
    if (operation == opRemove && OnRemove) OnRemove(component);
    TComponent::Notification(component, operation);
  }

 private:
  std::vector<std::string>* FLog;
};

class TComponentTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
};

TEST_F(TComponentTest, AnOwnerFreesWhatItOwnsLastAddedFirst) {
  auto* owner = new TProbe(nullptr, "owner", &log);
  new TProbe(owner, "a", &log);
  new TProbe(owner, "b", &log);
  auto* c = new TProbe(owner, "c", &log);
  new TProbe(c, "c1", &log);
  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(0)->Name(), "a");
  EXPECT_EQ(owner->Components(2), c);
  EXPECT_EQ(c->Owner(), owner);
  log.clear();

  delete owner;
  // Owned components are let go before they are freed: the dying owner is not called.
  EXPECT_THAT(log, ElementsAre("owner freed", "c freed", "c1 freed", "b freed", "a freed"));
}

TEST_F(TComponentTest, TheOwnerIsToldOfInsertAndRemove) {
  TProbe owner(nullptr, "owner", &log);
  auto* a = new TProbe(&owner, "a", &log);
  // The insert arrives while the child is still being built: its name is not set yet.
  EXPECT_THAT(log, ElementsAre("owner: insert "));
  log.clear();

  delete a;
  EXPECT_THAT(log, ElementsAre("a freed", "owner: remove a"));
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(TComponentTest, InsertComponentMovesOwnership) {
  TProbe first(nullptr, "first", &log);
  TProbe second(nullptr, "second", &log);
  auto* child = new TProbe(&first, "child", &log);
  log.clear();

  second.InsertComponent(child);
  EXPECT_EQ(child->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 1);
  EXPECT_THAT(log, ElementsAre("first: remove child", "second: insert child"));

  second.RemoveComponent(child);
  EXPECT_EQ(child->Owner(), nullptr);
  EXPECT_EQ(second.ComponentCount(), 0);
  delete child;  // no owner any more: freeing it is ours
}

TEST_F(TComponentTest, FreeNotificationTellsTheAskerWhenTheOtherGoes) {
  TProbe output(nullptr, "output", &log);
  auto* input = new TProbe(nullptr, "input", &log);
  output.FreeNotification(input);
  output.FreeNotification(input);  // asking twice makes one link
  log.clear();

  delete input;
  EXPECT_THAT(log, ElementsAre("input freed", "output: remove input"));
}

TEST_F(TComponentTest, FreeNotificationWorksBothWaysAndLeavesNoDanglingLink) {
  // Whichever of the two goes first tells the other, and the survivor forgets it:
  // under the address sanitizer a stale link would show as a use after free.
  auto* output = new TProbe(nullptr, "output", &log);
  auto* input = new TProbe(nullptr, "input", &log);
  output->FreeNotification(input);
  log.clear();

  delete output;
  EXPECT_THAT(log, ElementsAre("output freed", "input: remove output"));
  log.clear();
  delete input;
  EXPECT_THAT(log, ElementsAre("input freed"));
}

TEST_F(TComponentTest, RemoveFreeNotificationEndsTheLink) {
  TProbe output(nullptr, "output", &log);
  auto* input = new TProbe(nullptr, "input", &log);
  output.FreeNotification(input);
  output.RemoveFreeNotification(input);
  log.clear();
  delete input;
  EXPECT_THAT(log, ElementsAre("input freed"));
}

TEST_F(TComponentTest, EveryLinkedComponentIsToldOnce) {
  auto* input = new TProbe(nullptr, "input", &log);
  TProbe first(nullptr, "first", &log);
  TProbe second(nullptr, "second", &log);
  first.FreeNotification(input);
  input->FreeNotification(&second);  // the other way round
  log.clear();

  delete input;
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "input freed");
  EXPECT_THAT(std::vector<std::string>(log.begin() + 1, log.end()),
              ::testing::UnorderedElementsAre("first: remove input", "second: remove input"));
}

TEST_F(TComponentTest, AHandlerMayFreeAnotherLinkedComponent) {
  // A chain: the tap drops its own helper when its input goes away; the helper is
  // linked to the input too, so the input's list changes while it notifies.
  auto* input = new TProbe(nullptr, "input", &log);
  TProbe tap(nullptr, "tap", &log);
  TProbe* helper = new TProbe(nullptr, "helper", &log);
  helper->FreeNotification(input);
  tap.FreeNotification(input);  // linked last, told first
  tap.OnRemove = [&](TComponent* gone) {
    if (gone == input && helper) {
      delete helper;
      helper = nullptr;
    }
  };
  input->FreeNotification(&tap);  // already linked: stays one link
  log.clear();

  delete input;
  EXPECT_EQ(helper, nullptr);
  EXPECT_EQ(std::count(log.begin(), log.end(), "tap: remove input"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "helper freed"), 1);
  // The helper was freed before the input reached it, so it never heard of it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "helper: remove input"), 0);
}

TEST_F(TComponentTest, AnOwnerLinkedToItsChildIsNotCalledWhileDying) {
  auto* owner = new TProbe(nullptr, "owner", &log);
  auto* child = new TProbe(owner, "child", &log);
  owner->FreeNotification(child);
  log.clear();
  delete owner;
  // The link is dropped first (the child hears of it), then the child is freed.
  EXPECT_THAT(log, ElementsAre("owner freed", "child: remove owner", "child freed"));
}

TEST_F(TComponentTest, NameTagAndFindComponent) {
  TComponent owner(nullptr);
  auto* first = new TComponent(&owner);
  first->SetName(Utf8ToAnsi("ВыходMenu"));
  first->Tag = -5;
  auto* second = new TComponent(&owner);
  second->SetName("Output");

  EXPECT_EQ(first->Tag, -5);
  EXPECT_EQ(second->Tag, 0);
  EXPECT_EQ(owner.FindComponent(Utf8ToAnsi("выходmenu")), first);  // Cyrillic case folded
  EXPECT_EQ(owner.FindComponent("OUTPUT"), second);
  EXPECT_EQ(owner.FindComponent("input"), nullptr);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
}

TEST_F(TComponentTest, ComponentsOutsideTheListRaiseTheListError) {
  TComponent owner(nullptr);
  new TComponent(&owner);
  EXPECT_NO_THROW(owner.Components(0));
  EXPECT_THROW(owner.Components(1), EListError);
  EXPECT_THROW(owner.Components(-1), EListError);
}

}  // namespace
