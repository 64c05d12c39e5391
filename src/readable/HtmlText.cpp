/*
 * Turns HTML into plain text in two stages: libxml2 builds a tree from the source, then a loop
 * visits its nodes in document order and feeds a writer. Each visible element is announced on the
 * way in and again on the way out, and both may ask for line breaks. The writer holds breaks and
 * blanks back until more text arrives, so neighbouring blocks share one gap and none is left at
 * the start. Where the parser gave up early, a closing note is appended after the writer's result
 * has been trimmed.
 */
#include "readable/HtmlText.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <initializer_list>

namespace ReadableMessage {
namespace {

class PlainWriter {
public:
    // Outside pre a run of white space only sets a flag, so a run split over several text nodes
    // still yields one blank. A no-break space is not in the list and is kept as text.
    void text(const QString& s) {
        if (m_pre > 0) {
            flush();
            m_out += s;
            return;
        }
        for (QChar c : s) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
                m_space = true;
            } else {
                flush();
                m_out += c;
            }
        }
    }
    // The largest request wins instead of a sum: a div closing (1) before a p opening (2) gives
    // two line ends, not three.
    void breakLines(int n) { m_breaks = std::max(m_breaks, n); }
    // Written at once, unlike block breaks, so that two in a row give two line ends. flush()
    // counts them towards any break still pending.
    void lineBreak() {
        m_out += u'\n';
        m_space = false;
    }
    void prefix(const QString& s) {
        flush();
        m_out += s;
    }
    // A depth, not a flag, so that leaving an inner pre does not end the outer one.
    void enterPre() { ++m_pre; }
    void leavePre() { m_pre = std::max(0, m_pre - 1); }
    QString result() const {
        QString out = m_out;
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        return out;
    }

private:
    // Must run before anything but a line break is appended. For "a", a pending blank and two
    // breaks, the result is "a" and two line ends, and the blank is dropped; if a br had already
    // written one line end, only one is added. With no output yet, both requests are discarded.
    void flush() {
        if (m_breaks > 0 && !m_out.isEmpty()) {
            while (m_out.endsWith(u' '))
                m_out.chop(1);
            qsizetype have = 0;
            while (have < m_out.size() && m_out[m_out.size() - 1 - have] == u'\n')
                ++have;
            for (qsizetype i = have; i < m_breaks; ++i)
                m_out += u'\n';
        } else if (m_space && !m_out.isEmpty() && !m_out.endsWith(u'\n')) {
            m_out += u' ';
        }
        m_breaks = 0;
        m_space = false;
    }

    QString m_out;
    int m_breaks = 0;
    bool m_space = false;
    int m_pre = 0;
};

bool isElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool isAnyOf(const xmlNode* node, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [node](const char* n) { return isElement(node, n); });
}

// Elements whose content is not text for the reader.
bool isHidden(const xmlNode* node) {
    return isAnyOf(node, {"head", "script", "style", "title", "template", "svg", "math"});
}

// The number counts line ends: 2 leaves an empty line between blocks, 1 only starts a new line, 0
// keeps the element inline.
int breaksAround(const xmlNode* node) {
    if (isAnyOf(node,
                {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul", "ol", "dl"}))
        return 2;
    if (isAnyOf(node, {"div", "li", "tr", "dt", "dd", "hr", "section", "article", "header", "footer",
                       "address", "nav", "aside", "form", "fieldset", "figure", "main", "center", "caption"}))
        return 1;
    return 0;
}

void enter(const xmlNode* node, PlainWriter& w) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content)
            w.text(QString::fromUtf8(reinterpret_cast<const char*>(node->content)));
        return;
    }
    if (node->type != XML_ELEMENT_NODE)
        return;
    if (isElement(node, "br")) {
        w.lineBreak();
        return;
    }
    // Breaks are requested before the item mark or cell blank is written, so these land on the new
    // line. A cell's blank goes through text(): it separates cells, while the row's pending break
    // swallows it before the first one.
    w.breakLines(breaksAround(node));
    if (isElement(node, "li"))
        w.prefix(QStringLiteral("- "));
    else if (isAnyOf(node, {"td", "th"}))
        w.text(QStringLiteral(" "));
    if (isElement(node, "pre"))
        w.enterPre();
}

void leave(const xmlNode* node, PlainWriter& w) {
    if (node->type != XML_ELEMENT_NODE)
        return;
    if (isElement(node, "pre"))
        w.leavePre();
    w.breakLines(breaksAround(node));
}

} // namespace

QString htmlToText(const QString& html) {
    // libxml2's globals, set up once before any thread parses.
    [[maybe_unused]] static const bool started = (xmlInitParser(), true);
    const QByteArray utf8 = html.toUtf8();
    // NONET: nothing is fetched; the reader never runs scripts or loads images anyway.
    // libxml2's limit of 256 levels of nesting stays: without it, close tags
    // that match nothing cost time in the square of the depth. Where it stops,
    // the text says so.
    htmlParserCtxtPtr context =
        htmlCreateMemoryParserCtxt(utf8.constData(), int(std::min<qsizetype>(utf8.size(), INT_MAX)));
    if (!context)
        return {};
    htmlCtxtUseOptions(context,
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    htmlParseDocument(context);
    const xmlError* last = xmlCtxtGetLastError(context);
    // The error belongs to the context, so its line is copied out before the context is freed. 0
    // means that the parser was not stopped.
    const int stoppedAtLine =
        last && last->code == XML_ERR_INTERNAL_ERROR && context->disableSAX ? last->line : 0;
    // The tree is taken out of the context and outlives it; from here this function owns it and
    // must free it after the walk.
    htmlDocPtr doc = context->myDoc;
    context->myDoc = nullptr;
    htmlFreeParserCtxt(context);
    if (!doc)
        return {};
    PlainWriter w;
    // Walked without recursion, so deep nesting costs no stack.
    const auto* top = reinterpret_cast<const xmlNode*>(doc);
    const xmlNode* node = doc->children;
    while (node) {
        // A hidden element is neither entered nor descended into, so its whole subtree is skipped,
        // and the climb below never meets a hidden parent.
        const bool hidden = isHidden(node);
        if (!hidden)
            enter(node, w);
        if (!hidden && node->children) {
            node = node->children;
            continue;
        }
        if (!hidden)
            leave(node, w);
        // After a last sibling, climb until a node has a next one, leaving each parent whose
        // children are now done. Reaching the document ends the walk.
        while (node && !node->next) {
            node = node->parent;
            if (!node || node == top)
                node = nullptr;
            else
                leave(node, w);
        }
        if (node)
            node = node->next;
    }
    xmlFreeDoc(doc);
    QString text = w.result();
    if (stoppedAtLine > 0)
        text +=
            QStringLiteral("\n\n(The rest of this HTML part is not shown: from line %1 of its source on, it "
                           "is nested deeper than 256 levels.)")
                .arg(stoppedAtLine);
    return text;
}

} // namespace ReadableMessage
