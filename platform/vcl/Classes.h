// The framework's object model: TObject, TPersistent and TComponent with
// ownership, names, tags, component state and free notification.
//
// A component frees the components it owns when it is destroyed, and tells
// every component that asked for a free notification (FreeNotification)
// through Notification(this, opRemove). A derived destructor that wants
// csDestroying to be visible while it releases its resources calls
// Destroying() first, as the framework's destructors do.
#pragma once

#include "Exception.h"
#include "Sets.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::platform::vcl {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
 public:
  // Copies Source into this object; the default asks Source to AssignTo this
  // and raises EConvertError when neither side knows the other.
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
};

enum TComponentStateItem : uint8_t {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSet<TComponentStateItem>;

enum TOperation : uint8_t { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  const std::string& Name() const { return name_; }
  void SetName(const std::string& Value) { name_ = Value; }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t Value) { tag_ = Value; }

  TComponentState ComponentState() const { return state_; }

  // AComponent is told (Notification with opRemove) when this one is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Design mode, as the form designer sets it on the components it places.
  void SetDesigning(bool Value, bool SetChildren = true);
  // The form reader's protocol: BeginLoading sets csLoading, the host sets the
  // published properties, then Loaded clears csLoading; components start their
  // run-time work in their override of Loaded.
  void BeginLoading() { state_.Include(csLoading); }
  virtual void Loaded();

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Marks this component and the ones it owns as being destroyed.
  void Destroying();

 private:
  void SendFreeNotifications();

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  std::string name_;
  intptr_t tag_ = 0;
  TComponentState state_;
};

}  // namespace corvane::platform::vcl
