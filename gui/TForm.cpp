#include "TForm.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <string>

#include "Exception.h"
#include "TButton.h"
#include "TextCodec.h"

namespace {

// The index of the method of AMetaObject called AName that takes one object pointer; -1 when
// there is none.
int FindHandler(const QMetaObject& AMetaObject, const QByteArray& AName) {
  for (int i = 0; i < AMetaObject.methodCount(); ++i) {
    const QMetaMethod method = AMetaObject.method(i);
    if (method.name() == AName && method.parameterCount() == 1 &&
        method.parameterTypeName(0).endsWith('*'))
      return i;
  }
  return -1;
}

}  // namespace

TForm::TForm(QWidget* AParent) : QWidget(AParent, Qt::Window) {}

void TForm::BindEventHandlers() {
  const QMetaObject& meta = *metaObject();
  for (TButton* button : findChildren<TButton*>()) {
    const QVariant handler = button->property("OnClick");
    if (!handler.isValid()) continue;
    const QByteArray name = handler.toString().toUtf8();
    const int index = FindHandler(meta, name);
    if (index < 0)
      throw Exception(u"Event handler \"" + Utf8ToUtf16(name.toStdString()) +
                      u"\" is not a method of " + Utf8ToUtf16(meta.className()));
    // qt_metacall is this form's own moc-generated dispatcher, so an error that the handler
    // raises unwinds through our code only, back to the button that runs OnClick.
    button->OnClick = [this, index](TObject* Sender) {
      void* arguments[] = {nullptr, &Sender};
      qt_metacall(QMetaObject::InvokeMetaMethod, index, arguments);
    };
  }
}
