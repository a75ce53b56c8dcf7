// The plug-in access view: connect the agent plug-in, follow the connection,
// cancel it, and (in the settings) remove the plug-in again. It is a thin
// presentation of the plug-in connection: `presentPluginAccess` decides the
// reason line and the action row from the connection's observed values,
// and `CodexPluginAccessView` lays them out and forwards the buttons. The
// reason line says what the connection found (the plug-in turned off or
// removed in Codex, another connect running) before its failure case, and
// what the user can do. On the first screen, where nothing around it names
// the plug-in, it opens with the plug-in's title and what it offers. Without
// a connection it draws nothing.
// `LiveCodexPluginConnection` is that model over the application's
// connection.
//
// `distinctDetailText` gives the detail line of the window's failure
// notices, never equal to their title.
//
// Main actor only. Ownership rule: the connection must outlive the view.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "domain/settings/app_strings.h"
#include "services/codex/codex_plugin_connection.h"
#include "services/codex/codex_plugin_failure.h"

class QLabel;
class QPushButton;
class QBoxLayout;

namespace korvello {

// What the view reads of the plug-in connection and the operations it calls.
class CodexPluginConnectionModel {
public:
  using State = CodexPluginConnection::State;
  using Operation = CodexPluginConnection::Operation;
  using Finding = CodexPluginConnection::Finding;

  virtual ~CodexPluginConnectionModel() = default;
  virtual State state() const = 0;
  virtual std::optional<CodexPluginFailure::Case> failure() const = 0;
  virtual bool hasVerifiedTarget() const = 0;
  virtual std::optional<Operation> operation() const = 0;
  virtual bool removalInProgress() const = 0;
  virtual std::optional<Finding> finding() const = 0;
  virtual std::vector<std::string> clientLocations() const = 0;
  // `observer` is called after one of the values above changed, until it is
  // removed with the token; every view of the connection has one.
  virtual std::uint64_t addObserver(std::function<void()> observer) = 0;
  virtual void removeObserver(std::uint64_t token) = 0;

  virtual Task<void> connect() = 0;
  virtual Task<void> remove() = 0;
  // The re-check a view asks for when it is shown.
  virtual Task<void> reconcile() = 0;
  virtual void cancelConnect() = 0;
};

// The model over the application's plug-in connection. Ownership rule:
// shares the connection.
class LiveCodexPluginConnection final : public CodexPluginConnectionModel {
public:
  explicit LiveCodexPluginConnection(std::shared_ptr<CodexPluginConnection> connection);

  State state() const override { return connection_->state(); }
  std::optional<CodexPluginFailure::Case> failure() const override { return connection_->failure(); }
  bool hasVerifiedTarget() const override { return connection_->hasVerifiedTarget(); }
  std::optional<Operation> operation() const override { return connection_->operation(); }
  bool removalInProgress() const override { return connection_->removalInProgress(); }
  std::optional<Finding> finding() const override { return connection_->finding(); }
  std::vector<std::string> clientLocations() const override { return connection_->clientLocations(); }
  std::uint64_t addObserver(std::function<void()> observer) override;
  void removeObserver(std::uint64_t token) override;

  Task<void> connect() override;
  Task<void> remove() override;
  Task<void> reconcile() override;
  void cancelConnect() override { connection_->cancelConnect(); }

private:
  std::shared_ptr<CodexPluginConnection> connection_;
};

enum class CodexPluginPlacement { firstRun, settings };

struct CodexPluginAccessPresentation {
  enum class Element { connectButton, cancelButton, removeButton, connectingProgress, removingProgress, connectedLabel };
  bool drawsNothing = false;
  std::optional<StringKey> failureKey;
  std::vector<Element> actions;
};

CodexPluginAccessPresentation presentPluginAccess(const CodexPluginConnectionModel* connection,
                                                  CodexPluginPlacement placement);

std::optional<std::string> distinctDetailText(const std::optional<std::string>& detail, const std::string& fallback,
                                              const std::string& excluding);

class CodexPluginAccessView final : public QWidget {
public:
  // `connection` may be null: the view then draws nothing.
  CodexPluginAccessView(CodexPluginConnectionModel* connection, CodexPluginPlacement placement,
                        const AppStrings& strings, QWidget* parent = nullptr);
  ~CodexPluginAccessView() override;

  void setStrings(const AppStrings& strings);
  QLabel* failureLabel() const { return failure_; }

  // In the settings, the narrow arrangement's: a row too narrow for the
  // wide one may be made so and then stacks.
  QSize minimumSizeHint() const override;

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void render();
  void relayout();

  CodexPluginConnectionModel* connection_;
  std::uint64_t observation_ = 0;
  CodexPluginPlacement placement_;
  AppStrings strings_;

  QBoxLayout* arrangement_ = nullptr;
  QWidget* identity_ = nullptr;
  QLabel* offer_ = nullptr;
  QLabel* failure_ = nullptr;
  QWidget* actionRow_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* progress_ = nullptr;
  QLabel* connected_ = nullptr;
};

}  // namespace korvello
