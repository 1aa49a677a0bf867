#include "TApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QStandardPaths>

#include <cerrno>

#include "ProgramTitle.h"
#include "TForm.h"
#include "TextCodec.h"

TApplication* Application = nullptr;

namespace {

QString ToQString(std::u16string_view AText) {
  return QString(reinterpret_cast<const QChar*>(AText.data()),
                 static_cast<qsizetype>(AText.size()));
}

std::u16string ToU16String(const QString& AText) {
  return std::u16string(reinterpret_cast<const char16_t*>(AText.utf16()),
                        static_cast<std::size_t>(AText.size()));
}

// The running executable's path as Qt knows it, on every system it runs on; before Qt's
// application exists, the name the program was started by.
std::u16string ExecutableFileName() {
  if (QCoreApplication::instance() != nullptr) {
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.isEmpty()) return ToU16String(path);
  }
  return Utf8ToUtf16(program_invocation_name != nullptr ? program_invocation_name : "");
}

// Wine ships a free Tahoma: where it is installed, forms that ask for Tahoma get it, and
// elsewhere the system's sans-serif stands in.
void RegisterTahoma() {
  bool registered = false;
  for (const char* file : {"wine/fonts/tahoma.ttf", "wine/fonts/tahomabd.ttf"}) {
    const QString path =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(file));
    if (!path.isEmpty() && QFontDatabase::addApplicationFont(path) >= 0) registered = true;
  }
  if (!registered)
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("Sans Serif"));
}

// Qt keeps references to argc and argv for its whole life, so they are stored ahead of it.
struct TQtArguments {
  int Argc = 1;
  char* Argv[2] = {program_invocation_name, nullptr};
};

// TitleFromFileName's lower case: Qt's, by the full Unicode mapping.
std::u16string LowerCase(std::u16string_view AText) {
  return ToU16String(ToQString(AText).toLower());
}

}  // namespace

class TApplication::TQtApplication : private TQtArguments, public QApplication {
 public:
  TQtApplication() : QApplication(TQtArguments::Argc, TQtArguments::Argv) {}

  // A backstop only: controls catch their handlers' errors themselves, so nothing should get
  // here. Should something, it is shown like any other error instead of ending the program.
  bool notify(QObject* AReceiver, QEvent* AEvent) override {
    try {
      return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
      Application->HandleException(AReceiver);
      return false;
    }
  }
};

TApplication::TApplication() {
  Application = this;
}

TApplication::~TApplication() {
  // Forms go first, newest first, while Qt's application is still there to take them down.
  while (!FForms.empty())
    FForms.pop_back();
  FQtApplication.reset();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (FQtApplication) return;
  FQtApplication = std::make_unique<TQtApplication>();
  RegisterTahoma();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> AForm) {
  if (FMainForm == nullptr) FMainForm = AForm.get();
  FForms.push_back(std::move(AForm));
}

void TApplication::Run() {
  if (FMainForm == nullptr || !FQtApplication) return;
  FMainForm->show();
  QApplication::exec();
}

void TApplication::HandleException(TObject* Sender) noexcept {
  const auto report = [this, Sender](const Exception& AError) {
    if (OnException) {
      OnException(Sender, AError);
    } else {
      ShowException(AError);
    }
  };
  ReportCurrentException(report);
}

void TApplication::ShowException(const Exception& E) {
  QWidget* owner = QApplication::activeWindow();
  if (owner == nullptr) owner = FMainForm;
  QMessageBox box(QMessageBox::Critical, ToQString(Title()), ToQString(DisplayMessage(E.Message())),
                  QMessageBox::Ok, owner);
  // The message may quote a file name, which may hold '<': it must never be read as mark-up.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

std::u16string TApplication::Title() const {
  return FTitleSet ? FTitle : TitleFromFileName(ExecutableFileName());
}

void TApplication::SetTitle(std::u16string AValue) {
  FTitle = std::move(AValue);
  FTitleSet = true;
}

std::u16string TitleFromFileName(std::u16string_view AFileName) {
  return TitleFromFileName(AFileName, LowerCase);
}
