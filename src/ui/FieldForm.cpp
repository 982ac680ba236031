/*
 * Lays out labelled fields, each in a row widget of its own, so that hiding that widget hides
 * label and field together. Adding a row or switching the label position runs arrange(), which
 * sets up every row again, because one new label can change the width they all share.
 */
#include "ui/FieldForm.h"

#include <QBoxLayout>
#include <QLabel>
#include <algorithm>

FieldForm::FieldForm(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
}

QLabel* FieldForm::addRow(const QString& label, QWidget* field)
{
    auto* row = new QWidget(this);
    auto* layout = new QBoxLayout(QBoxLayout::LeftToRight, row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setTextFormat(Qt::PlainText);
    text->setBuddy(field);
    field->setParent(row);
    layout->addWidget(text);
    layout->addWidget(field, 1);
    // The cast holds because the constructor installs a QVBoxLayout on the form.
    static_cast<QBoxLayout*>(this->layout())->addWidget(row);
    m_rows.append({ row, text, field, layout });
    arrange();
    return text;
}

void FieldForm::setRowShown(QWidget* field, bool shown)
{
    for (const Row& row : std::as_const(m_rows)) {
        if (row.field == field)
            row.row->setVisible(shown);
    }
}

bool FieldForm::isRowShown(QWidget* field) const
{
    // Uses isHidden(), not isVisible(), so a row counts as shown even while the form itself is not
    // on screen.
    return std::any_of(
        m_rows.cbegin(), m_rows.cend(), [field](const Row& row) { return row.field == field && !row.row->isHidden(); });
}

void FieldForm::setLabelsAbove(bool above)
{
    m_labelsAbove = above;
    arrange();
}

void FieldForm::arrange()
{
    // The widest label sets the column, hidden rows included: hints of 60 and 90 give both labels
    // 90.
    int labelWidth = 0;
    for (const Row& row : std::as_const(m_rows))
        labelWidth = std::max(labelWidth, row.label->sizeHint().width());
    for (const Row& row : std::as_const(m_rows)) {
        row.layout->setDirection(m_labelsAbove ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        row.layout->setSpacing(m_labelsAbove ? 2 : 8);
        if (m_labelsAbove) {
            // Undoes setFixedWidth() from the side-by-side layout, which pins both minimum and
            // maximum.
            row.label->setMinimumWidth(0);
            row.label->setMaximumWidth(QWIDGETSIZE_MAX);
            row.label->setVisible(!row.label->text().isEmpty());
        } else {
            row.label->setFixedWidth(labelWidth);
            // An empty label stays visible here, since its width keeps the field in line.
            row.label->setVisible(true);
        }
    }
}
