/*
 * Turns the text form of a commit's files into path and content pairs and back, and builds a
 * repository from such pairs without touching the disk. Splitting and joining work on plain
 * strings, while the repository is built by sorting the paths into nested nodes and writing these
 * as git trees from the leaves up. The finished root tree then gets a single commit without a
 * parent. libgit2 must be initialised before the repository is built.
 */
#include "fuzz/git_archive.h"

#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/repository.h>

#include <map>
#include <stdlib.h>

namespace fuzz
{

git_files split_archive(const std::string &text)
{
	git_files files;
	size_t pos = 0;
	// For "@@ a/b" and a newline, eol is 6 and next is 7, so the path is the 3 characters from 3
	// on. A last line without a newline loses no character.
	while (pos < text.size()) {
		size_t eol = text.find('\n', pos);
		size_t next = eol == std::string::npos ? text.size() : eol + 1;
		if (text.compare(pos, 3, "@@ ") == 0)
			files.emplace_back(
			    text.substr(pos + 3, next - pos - 3 - (eol == std::string::npos ? 0 : 1)),
			    std::string());
		else if (!files.empty())
			files.back().second.append(text, pos, next - pos);
		pos = next;
	}
	return files;
}

namespace
{

// One directory level: files by name and subdirectories by name.
struct tree_node {
	std::map<std::string, std::string> blobs;
	std::map<std::string, tree_node> dirs;
};

// Names git refuses in a tree are left out, as a checkout would never show them.
bool write_tree(git_repository *repo, const tree_node &node, git_oid *out)
{
	git_treebuilder *builder = nullptr;
	if (git_treebuilder_new(&builder, repo, nullptr) != 0)
		return false;
	for (const auto &[name, content] : node.blobs) {
		git_oid id;
		if (git_blob_create_from_buffer(&id, repo, content.data(), content.size()) == 0)
			git_treebuilder_insert(nullptr, builder, name.c_str(), &id, GIT_FILEMODE_BLOB);
	}
	// Subtrees are written first because an entry needs the id of its tree. A directory named like
	// a file replaces that file's entry, as it is inserted later.
	for (const auto &[name, sub] : node.dirs) {
		git_oid id;
		if (write_tree(repo, sub, &id))
			git_treebuilder_insert(nullptr, builder, name.c_str(), &id, GIT_FILEMODE_TREE);
	}
	bool ok = git_treebuilder_write(out, builder) == 0;
	git_treebuilder_free(builder);
	// Refused names leave a message in libgit2's error state, which is cleared here because they
	// are expected.
	git_error_clear();
	return ok;
}

// A repository in memory whose only commit holds the files; null when git takes none of it.
} // namespace

// The caller owns the returned repository and must free it. The commit id is meaningful only when
// the result is not null.
git_repository *memory_repository(const git_files &files, git_oid *commit)
{
	tree_node root;
	for (const auto &[path, content] : files) {
		tree_node *node = &root;
		size_t start = 0, slash;
		while ((slash = path.find('/', start)) != std::string::npos) {
			// Creates the directory on first use: "a/b" ends as blob "b" in node "a". A path given
			// twice keeps the later content.
			node = &node->dirs[path.substr(start, slash - start)];
			start = slash + 1;
		}
		node->blobs[path.substr(start)] = content;
	}
	git_repository *repo = nullptr;
	git_odb *odb = nullptr;
	git_odb_backend *mempack = nullptr;
	if (git_repository_new(&repo) || git_odb_new(&odb) || git_mempack_new(&mempack) ||
	    git_odb_add_backend(odb, mempack, 1) || git_repository_set_odb(repo, odb))
		abort();
	// The repository holds its own reference to the object database, so only ours is dropped.
	git_odb_free(odb);
	git_oid tree_id;
	git_tree *tree = nullptr;
	git_signature *sig = nullptr;
	// The commit updates no ref, so it is reached only through its id. The fixed signature time
	// keeps that id the same for the same files.
	bool ok = write_tree(repo, root, &tree_id) && git_tree_lookup(&tree, repo, &tree_id) == 0 &&
		  git_signature_new(&sig, "Fuzz", "fuzz@example.com", 1500000000, 0) == 0 &&
		  git_commit_create(commit, repo, nullptr, sig, sig, nullptr, "fuzz", tree, 0, nullptr) == 0;
	git_signature_free(sig);
	git_tree_free(tree);
	if (!ok) {
		git_repository_free(repo);
		return nullptr;
	}
	return repo;
}

std::string join_archive(const git_files &files)
{
	std::string text;
	for (const auto &f : files) {
		text += "@@ " + f.first + "\n" + f.second;
		// A header is recognised only at the start of a line, so content without a final newline
		// gains one here. Empty content stays empty.
		if (!f.second.empty() && f.second.back() != '\n')
			text += '\n';
	}
	return text;
}

} // namespace fuzz
