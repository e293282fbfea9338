#pragma once
// Where files go when the user has not chosen a folder yet, and the folder each kind of file
// was last opened from or saved to during this session.
#include <QString>

#include <array>

namespace montavio {

// The user's documents folder (the home folder where the system names none), with a trailing
// separator in the platform's form.
QString documents_folder();

// The kinds of file the dialogs ask for; each remembers its own folder.
enum class FileKind { Databases, Extracts, TracksAndRides, Images, ClimbOutput, Other };

// The kind a file dialog's filter (for example "Montavio data (*.mvo)") or a folder chooser's
// title asks for.
FileKind file_kind(const QString &filterOrTitle);

class RecentFolders {
public:
    // The folder the next dialog of this kind opens in: the last one used, else the documents.
    QString folder(FileKind kind) const;
    // A chosen file (its folder is kept) or folder; empty choices are ignored.
    void remember(FileKind kind, const QString &chosen, bool isFolder);

private:
    std::array<QString, 6> last_;
};

} // namespace montavio
