// The plug-in access view: connect the agent plug-in, follow the connection,
// cancel it, and (in the settings) remove the plug-in again. It lays out what
// `presentPluginAccess` decides from the connection and forwards the buttons
// to the connection. On the first screen, where nothing around it names the
// plug-in, it opens with the plug-in's title and what it offers. Without a
// connection it draws nothing.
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

#include "domain/settings/app_strings.h"
#include "presentation/plugin_access_presentation.h"

class QLabel;
class QPushButton;
class QBoxLayout;

namespace korvello {

std::optional<std::string> distinctDetailText(const std::optional<std::string>& detail, const std::string& fallback,
                                              const std::string& excluding);

class CodexPluginAccessView final : public QWidget {
public:
  // A connection that is not offered: the view draws nothing.
  CodexPluginAccessView(CodexPluginConnecting& connection, CodexPluginPlacement placement,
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

  CodexPluginConnecting& connection_;
  ObserverRegistration observation_;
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
