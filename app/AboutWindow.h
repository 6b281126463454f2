// The About box: version, release date and the maker's pages.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace vx {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  TAboutForm(QWidget* parent, std::string host);

  static QString VersionText();

  QLabel* VersionLabel;
  QLabel* WebsiteLabel;
  QLabel* LicenseLabel;
  QPushButton* CloseButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string host_;
};

}  // namespace vx
