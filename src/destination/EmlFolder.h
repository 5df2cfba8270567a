#pragma once
// A folder of .eml files as a destination: one file a message, RFC 5322 with CR LF line ends (as
// Outlook and Windows Mail open them), named by EmlFileName. The files are written into a
// hidden staging folder beside the target (".NAME.quillmor-PROCESS-N") and moved in at Commit:
// the folder itself where the target did not exist, else file by file, never over a file that
// is there. A rollback removes the staging folder and every file moved in.

#include "destination/Destination.h"

#include <string>
#include <vector>

namespace quillmor {

// `message` with every line end CR LF (a lone LF gets its CR; CR LF stays).
void AppendWithCRLF(std::string_view message, std::string &out);

class t_EmlFolderStore final : public t_DestinationStore {
public:
    explicit t_EmlFolderStore(std::string folder);

    [[nodiscard]] std::string Name() const override { return "the folder " + target; }
    [[nodiscard]] std::string Problem(bool appending) const override;
    [[nodiscard]] bool Prepare(bool appending, std::string &error) override;
    [[nodiscard]] std::string StagingPath() const override;
    [[nodiscard]] bool Put(const t_DestinationMessage &message, std::string &stored,
                           std::string &error) override;
    [[nodiscard]] bool ReadLast(const std::function<void(std::string_view)> &piece,
                                std::string &error) override;
    [[nodiscard]] bool Publish(std::string &error) override;
    bool Withdraw(std::string &left) override;

private:
    [[nodiscard]] bool Taken(const std::string &name) const;

    std::string target;
    std::string staging; // the hidden folder beside the target, once made
    bool targetExisted = false;
    bool movedWhole = false; // the staging folder became the target
    // The files' names, in the order stored (about 100 bytes a message): moved in at Commit,
    // removed by a rollback.
    std::vector<std::string> names;
    size_t moved = 0; // of them, moved into the target (file by file)
};

} // namespace quillmor
