// The About box.
#include "app/AboutWindow.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/Additional.h"
#include "app/CheckUpdates.h"
#include "platform/gui/ShellExecute.h"

namespace vx {

namespace {

// Only the URL is HTML-escaped, to keep quotes and ampersands from breaking the href attribute;
// text goes in as rich text unchanged.
QLabel* LinkLabel(const QString& text, const std::string& url, QWidget* parent) {
  auto* label = new QLabel(
      QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromStdString(url).toHtmlEscaped(), text), parent);
  label->setTextFormat(Qt::RichText);
  // Qt's own link opening is off, so every click or key activation goes through linkActivated to
  // platform::OpenWebPage.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QObject::connect(label, &QLabel::linkActivated, label,
                   [](const QString& link) { platform::OpenWebPage(QUrl(link)); });
  return label;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent, std::string host) : QDialog(parent), host_(std::move(host)) {
  setWindowTitle(QStringLiteral("              About"));
  resize(586, 269);
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(QStringLiteral("Vantorix"), this);
  QFont big = name->font();
  // Twice the label's default point size, in bold, for the program name.
  big.setPointSize(big.pointSize() * 2);
  big.setBold(true);
  name->setFont(big);
  layout->addWidget(name);
  VersionLabel = new QLabel(this);
  layout->addWidget(VersionLabel);
  layout->addStretch();
  auto* links = new QHBoxLayout;
  WebsiteLabel = LinkLabel(QStringLiteral("Website"), host_, this);
  // The page path is appended directly, so host must end in "/", as UpdateHost's prefix does.
  LicenseLabel = LinkLabel(QStringLiteral("License information"), host_ + "license.txt", this);
  links->addWidget(WebsiteLabel);
  links->addWidget(LicenseLabel);
  links->addStretch();
  CloseButton = new QPushButton(QStringLiteral("OK"), this);
  CloseButton->setDefault(true);
  links->addWidget(CloseButton);
  layout->addLayout(links);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

QString TAboutForm::VersionText() {
  // Built from the compiled-in constants only, so it is static and needs no instance.
  return QString::fromStdString("Version " + FormatFloatDot("0.###", kProgramVersion) +
                                "    Release date: " + kReleaseDate);
}

void TAboutForm::showEvent(QShowEvent* event) {
  // Filled on each show rather than in the constructor; the base class's showEvent then runs as
  // usual.
  VersionLabel->setText(VersionText());
  QDialog::showEvent(event);
}

}  // namespace vx
