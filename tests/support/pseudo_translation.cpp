// Makes a pseudo-translation of a Qt Linguist file: every message translated
// as its own source text between markers (⟦ and ⟧), every plural form too.
// Compiled with lrelease, it shows on screen which texts went through the
// translation system: a text without markers did not.
//
// Usage: pipewick_pseudo_translation IN.ts OUT.ts

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

struct Message
{
    QString source;
    QString comment;
    bool numerus = false;
};

// The markers, as the tests look for them.
QString marked(const QString& text)
{
    return u"\u27E6"_s + text + u"\u27E7"_s;
}

void writeMessage(QXmlStreamWriter& out, const Message& message)
{
    out.writeStartElement(u"message"_s);
    if (message.numerus)
        out.writeAttribute(u"numerus"_s, u"yes"_s);
    out.writeTextElement(u"source"_s, message.source);
    if (!message.comment.isEmpty())
        out.writeTextElement(u"comment"_s, message.comment);
    out.writeStartElement(u"translation"_s);
    if (message.numerus) {
        // One form is enough for the pseudo-language (it has no plural rules);
        // the count still stands in for %n.
        out.writeTextElement(u"numerusform"_s, marked(message.source));
    } else {
        out.writeCharacters(marked(message.source));
    }
    out.writeEndElement();
    out.writeEndElement();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: pipewick_pseudo_translation IN.ts OUT.ts\n");
        return 2;
    }
    QFile in(arguments[1]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QFile outFile(arguments[2]);
    if (!outFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }

    QXmlStreamReader reader(&in);
    QXmlStreamWriter out(&outFile);
    out.setAutoFormatting(true);
    out.writeStartDocument();
    out.writeDTD(u"<!DOCTYPE TS>"_s);
    out.writeStartElement(u"TS"_s);
    out.writeAttribute(u"version"_s, u"2.1"_s);
    // A language of no plural forms beyond one, so that %n needs one form.
    out.writeAttribute(u"language"_s, u"ja"_s);
    out.writeAttribute(u"sourcelanguage"_s, u"en"_s);

    Message message;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == u"context") {
                out.writeStartElement(u"context"_s);
            } else if (name == u"name") {
                out.writeTextElement(u"name"_s, reader.readElementText());
            } else if (name == u"message") {
                message = Message();
                message.numerus = reader.attributes().value(u"numerus"_s) == u"yes";
            } else if (name == u"source") {
                message.source = reader.readElementText();
            } else if (name == u"comment") {
                message.comment = reader.readElementText();
            }
        } else if (reader.isEndElement()) {
            if (reader.name() == u"message")
                writeMessage(out, message);
            else if (reader.name() == u"context")
                out.writeEndElement();
        }
    }
    if (reader.hasError()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(arguments[1]), qPrintable(reader.errorString()));
        return 1;
    }
    out.writeEndElement();
    out.writeEndDocument();
    return outFile.flush() ? 0 : 1;
}
