// The fetching phase of the dialogue: UIDL, then LIST and RETR (or TOP) of
// each message the plan asks for, every answer matched to its command.
#include "mail/Pop3Dialogue.h"

#include <utility>

// The UIDL answer, line by line. A line that cannot be read is noted and the
// rest still read up to ".", so that the next answer starts clean.
Pop3Dialogue::Step Pop3Dialogue::uniqueIds(QByteArrayView data) {
    const Pop3Reader::Answer read =
        m_reader.readLines(&data, [this](QByteArrayView line) { m_plan.takeUniqueIdLine(line); });
    if (read == Pop3Reader::Answer::Partial)
        return {};
    if (read == Pop3Reader::Answer::Negative)
        return startFetching(false); // no unique-ids: everything, as always
    // The fetch commands go out after this: nothing can answer them yet.
    if (!data.isEmpty())
        return mismatch(data, QStringLiteral("(sent after the end of the UIDL answer, before "
                                             "anything else was asked)"));
    return startFetching(true);
}

// Many messages to fetch: their sizes from one LIST first.
Pop3Dialogue::Step Pop3Dialogue::startFetching(bool listComplete) {
    m_plan.begin(listComplete, m_can.pipelining, m_can.top && m_topAllowed);
    if (!m_plan.wholeListPays())
        return fetchMore({});
    setState(StateList);
    Step step;
    step.command = m_plan.askWholeList();
    return step;
}

// The whole LIST answer; "-ERR" leaves every message to RETR without a size.
// The answers to fetches sent with it may follow in the same arrival.
Pop3Dialogue::Step Pop3Dialogue::sizes(QByteArrayView data) {
    const Pop3Reader::Answer read =
        m_reader.readLines(&data, [this](QByteArrayView line) { m_plan.takeListLine(line); });
    if (read == Pop3Reader::Answer::Partial)
        return {};
    m_plan.listEnded(read == Pop3Reader::Answer::Complete);
    // What this arrival can answer was asked before the commands sent now.
    const size_t due = m_plan.answersDue();
    Step step = fetchMore({});
    if (data.isEmpty())
        return step;
    m_answerable = due;
    if (m_state != StateRetrieve || due == 0)
        return mismatch(data, QStringLiteral("(sent after the end of the LIST answer, before "
                                             "anything else was asked)"));
    Step next = retrieve(data, true);
    next.command.prepend(step.command);
    return next;
}

void Pop3Dialogue::skip(QByteArray line, QByteArray which) {
    m_skippedMessages.append(std::move(which));
    if (m_skipped++ == 0) {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        m_skipAnswer = std::move(line);
    }
}

// Keeps the window full; QUIT once every answer is in.
Pop3Dialogue::Step Pop3Dialogue::fetchMore(Step step) {
    step.command += m_plan.askMore();
    for (const int number : m_plan.takeTooLarge())
        skip("message " + QByteArray::number(number) +
                 " is larger than Quillmere takes (256 MiB); it stays on the server",
             "n:" + QByteArray::number(number));
    if (m_plan.inFlight() == 0) {
        setState(StateQuit);
        step.command += QByteArrayLiteral("QUIT\r\n");
    } else {
        setState(StateRetrieve);
    }
    return step;
}

// Each answer is taken as the one to the oldest command still due: a status
// line that is neither "+OK" nor "-ERR", a LIST answer about another message,
// or bytes beyond the answers due end the check, since from there on no
// answer could be matched to its command for sure.
Pop3Dialogue::Step Pop3Dialogue::retrieve(QByteArrayView data, bool continuing) {
    // A new arrival can answer only what was asked before it came.
    if (!continuing)
        m_answerable = m_plan.answersDue();
    Step step;
    while (m_answerable > 0) {
        if (m_reader.atStatusLine()) {
            QByteArrayView line;
            if (!m_reader.readLine(&data, &line))
                return step;
            if (!fetchStatus(line, &step))
                return step;
            if (m_state == StateQuit)
                break;
            continue;
        }
        // An answer that cannot be used is read without being kept.
        const Pop3FetchPlan::Fetch& head = m_plan.answering();
        const bool useless = head.discard || (head.top && head.size < 0);
        if (!(useless ? m_reader.skipText(&data, m_plan.messageBound())
                      : m_reader.readText(&data, m_plan.messageBound())))
            return step;
        --m_answerable;
        Pop3FetchPlan::Fetch done = m_plan.answered();
        if (done.discard) {
            m_reader.dropText();
            continue;
        }
        if (done.top && (done.size < 0 || m_reader.textSize() != done.size)) {
            // Not the whole message, or no telling without a size: RETR gives it.
            m_reader.dropText();
            const bool differs = done.size >= 0;
            m_topInexact = m_topInexact || differs;
            m_plan.askAgainWithRetr(done, differs);
            step = fetchMore(std::move(step));
            continue;
        }
        return nextMessage(std::move(step), std::move(done.uniqueId), done.listedAt, data.size());
    }
    if (!data.isEmpty())
        return mismatch(data, QStringLiteral("(sent after the last answer due: the server answered "
                                             "commands that were not sent yet)"));
    return step;
}

// The status line of the answer due; false when the check cannot go on
// (*step then says why).
bool Pop3Dialogue::fetchStatus(QByteArrayView line, Step* step) {
    const Pop3Reader::Reply reply = Pop3Reader::classify(line);
    const bool ok = reply == Pop3Reader::Reply::Ok;
    if (!ok && reply != Pop3Reader::Reply::Err) {
        *step = mismatch(line, QStringLiteral("(the answer to %1 begins with neither +OK nor -ERR)")
                                   .arg(QString::fromLatin1(m_plan.answeringCommand())));
        return false;
    }
    const bool listAnswer = !m_plan.answering().listed;
    if (!ok || listAnswer) {
        --m_answerable;
        m_reader.startAnswer();
    }
    if (listAnswer) {
        const QByteArray command = m_plan.answeringCommand();
        if (!m_plan.takeListAnswer(line, ok)) {
            *step = mismatch(line, QStringLiteral("(the answer to %1 is about another message)")
                                       .arg(QString::fromLatin1(command)));
            return false;
        }
        // Without pipelining the fetch goes out now.
        *step = fetchMore(std::move(*step));
        return true;
    }
    if (ok)
        return true;
    // A damaged message in the store: the others are still to be had.
    const Pop3FetchPlan::Fetch refusedFetch = m_plan.answering();
    if (m_plan.refused() == Pop3FetchPlan::Refusal::Skipped)
        skip(line.toByteArray(), refusedFetch.uniqueId.isEmpty()
                                     ? "n:" + QByteArray::number(refusedFetch.number)
                                     : "u:" + refusedFetch.uniqueId);
    *step = fetchMore(std::move(*step));
    return true;
}

UniqueIdSet Pop3Dialogue::heldIds() const {
    const UniqueIdSet& listed = m_plan.listedUniqueIds();
    if (m_heldCount == size_t(listed.size()))
        return listed;
    UniqueIdSet held;
    for (size_t at = 0; at < m_heldAt.size(); ++at)
        if (m_heldAt[at])
            held.insert(listed.at(qsizetype(at)));
    return held;
}

Pop3Dialogue::Step Pop3Dialogue::nextMessage(Step step, QByteArray uniqueId, int listedAt, qsizetype left) {
    step.outcome = Outcome::Message;
    step.text = m_reader.takeText();
    if (listedAt >= 0) {
        if (m_heldAt.empty())
            m_heldAt.resize(size_t(m_plan.listedUniqueIds().size()));
        if (!m_heldAt[size_t(listedAt)]) {
            m_heldAt[size_t(listedAt)] = true;
            ++m_heldCount;
        }
    }
    step.uniqueId = std::move(uniqueId);
    // Bytes after the answer are the next one's when it was asked for before
    // them; otherwise they answer nothing, which the next feed tells.
    step.rest = left;
    m_restDue = left > 0;
    m_strayDue = left > 0 && m_answerable == 0;
    return fetchMore(std::move(step));
}
