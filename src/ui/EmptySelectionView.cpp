/*
 * Builds a centred placeholder of symbol, message and button, whose message depends on whether
 * tunnels exist and whose button runs the callback given at construction.
 */
#include "ui/EmptySelectionView.h"

#include "ui/UiStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptySelectionView::EmptySelectionView(bool hasTunnels, std::function<void()> onAdd, QWidget* parent)
    : QWidget(parent)
    , m_hasTunnels(hasTunnels)
    , m_onAdd(std::move(onAdd))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Equal stretches here and after the button keep the group vertically centred at any height.
    layout->addStretch(1);

    auto* symbol = new QLabel(this);
    const int symbolSize = 48;
    // Rendered for the screen's scale: at a ratio of 2 the pixmap has 96 pixels a side and still
    // takes up 48.
    symbol->setPixmap(UiStyle::icon(QStringLiteral("cloud-bolt"), UiStyle::secondary(palette()))
                          .pixmap(QSize(symbolSize, symbolSize), devicePixelRatioF()));
    symbol->setAccessibleName(QString()); // decoration only
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    m_message = new QLabel(this);
    m_message->setFont(UiStyle::headlineFont());
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);

    m_addButton = new QPushButton(tr("Add Tunnel"), this);
    m_addButton->setAccessibleName(m_addButton->text());
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so without a callback a click does nothing.
        if (m_onAdd)
            m_onAdd();
    });
    layout->addWidget(m_addButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Must follow the creation of m_message, which it writes to.
    setHasTunnels(hasTunnels);
}

void EmptySelectionView::setHasTunnels(bool hasTunnels)
{
    m_hasTunnels = hasTunnels;
    m_message->setText(hasTunnels ? tr("Select a tunnel") : tr("No tunnels configured"));
}

QString EmptySelectionView::message() const
{
    return m_message->text();
}
