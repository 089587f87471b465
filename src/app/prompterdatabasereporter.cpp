/*
 * Maps the kind of a report to the prompter call of that severity, asking for the current prompter
 * anew each time.
 */
#include "app/prompterdatabasereporter.h"

#include "platform/prompter.h"

void PrompterDatabaseReporter::report(Kind kind, const QString& title, const QString& text)
{
    switch (kind) {
    case Critical: Prompter::instance()->critical(title, text); break;
    case Warning: Prompter::instance()->warning(title, text); break;
    case Information: Prompter::instance()->information(title, text); break;
    }
}

void PrompterDatabaseReporter::install()
{
    // Being static, the object outlives this call, so the pointer handed over stays valid.
    static PrompterDatabaseReporter reporter;
    DatabaseReporter::setInstance(&reporter);
}
