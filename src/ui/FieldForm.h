#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QLabel;

// Rows of a label and its field, the labels in a column of their own beside
// the fields, or each label above its field where the width is short. A row
// is shown or hidden as one.
class FieldForm : public QWidget
{
    Q_OBJECT

public:
    explicit FieldForm(QWidget* parent = nullptr);

    // The row's label, also for an empty text (a field that lines up with the others).
    QLabel* addRow(const QString& label, QWidget* field);
    void setRowShown(QWidget* field, bool shown);
    bool isRowShown(QWidget* field) const;
    void setLabelsAbove(bool above);
    bool areLabelsAbove() const { return m_labelsAbove; }

private:
    struct Row
    {
        QWidget* row;
        QLabel* label;
        QWidget* field;
        QBoxLayout* layout;
    };
    void arrange();

    QList<Row> m_rows;
    bool m_labelsAbove = false;
};
