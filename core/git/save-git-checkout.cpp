// The work tree after a save: the files that differ from the parent's tree are checked out, by
// patching the index where that is plain (save-git-worktree.cpp), else by the library's checkout.
#include "core/git/save-git.h"

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <git2/sys/repository.h>

#include "core/errorhelper.h"
#include "core/git/git-compat.h"
#include "core/git/save-git-worktree.h"

namespace
{

void checkout_notify_file(const char *path)
{
	report_error("File '%s' does not match in working tree", path);
}

int checkout_notify(git_checkout_notify_t, const char *path, const git_diff_file *, const git_diff_file *,
		    const git_diff_file *, void *)
{
	checkout_notify_file(path);
	return 0;
}

// The index of the work tree, for the library's checkout, which reads and writes the whole index:
// the one of the last such checkout when the cache kept it.
struct index_reader {
	git_index *index = nullptr;
	std::string file;

	// Without a branch, whatever HEAD names.
	void start(git_repository *repo, const char *branch)
	{
		git_buf path = {};
		std::string ref = std::string("refs/heads/") + (branch ? branch : "");
		if (git_repository_is_bare(repo) ||
		    (branch && !compat_head_names_branch(repo, ref.c_str())) ||
		    git_repository_item_path(&path, repo, GIT_REPOSITORY_ITEM_INDEX) != 0) {
			git_error_clear();
			git_buf_dispose(&path);
			return;
		}
		file = path.ptr;
		git_buf_dispose(&path);
		index = worktree_index.take_kept(file);
		if (!index && git_index_open(&index, file.c_str()) != 0) {
			index = nullptr;
			git_error_clear();
		}
	}

	// Hands the index to the repository, up to date with the file on disk.
	void attach(git_repository *repo)
	{
		if (!index)
			return;
		// Without a file on disk an index read keeps what it held: start empty then.
		bool on_disk = access(file.c_str(), F_OK) == 0;
		if (git_index_read(index, !on_disk) == 0 && git_repository_set_index(repo, index) == 0 &&
		    git_index_set_caps(index, GIT_INDEX_CAPABILITY_FROM_OWNER) == 0) {
			worktree_index.keep(file, index);
			index = nullptr;
			return;
		}
		git_error_clear();
		git_repository_set_index(repo, nullptr);
	}

	~index_reader() { git_index_free(index); }
};

// Adds the paths of the files under a tree.
int files_under(const git_tree *tree, const std::string &prefix, std::vector<std::string> &out)
{
	struct walk {
		const std::string &prefix;
		std::vector<std::string> &out;
	} w = {prefix, out};
	return git_tree_walk(
	    tree, GIT_TREEWALK_PRE,
	    [](const char *root, const git_tree_entry *entry, void *payload) {
		    walk *w = (walk *)payload;
		    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
			    w->out.push_back(w->prefix + root + git_tree_entry_name(entry));
		    return 0;
	    },
	    &w);
}

// The paths of the files that differ between two trees, as a diff of the two lists them: a
// subtree with the same id on both sides is skipped without being read, so a save that changed
// one dive reads only the trees on the way to it.
int changed_files(git_repository *repo, const git_tree *a, const git_tree *b, const std::string &prefix,
		  std::vector<std::string> &out)
{
	std::map<std::string, std::pair<const git_tree_entry *, const git_tree_entry *>> names;
	for (size_t i = 0; i < git_tree_entrycount(a); i++) {
		const git_tree_entry *e = git_tree_entry_byindex(a, i);
		names[git_tree_entry_name(e)].first = e;
	}
	for (size_t i = 0; i < git_tree_entrycount(b); i++) {
		const git_tree_entry *e = git_tree_entry_byindex(b, i);
		names[git_tree_entry_name(e)].second = e;
	}
	for (const auto &name : names) {
		const git_tree_entry *ea = name.second.first, *eb = name.second.second;
		if (ea && eb && git_oid_equal(git_tree_entry_id(ea), git_tree_entry_id(eb)) &&
		    git_tree_entry_filemode(ea) == git_tree_entry_filemode(eb))
			continue;
		std::string path = prefix + name.first;
		bool tree_a = ea && git_tree_entry_type(ea) == GIT_OBJECT_TREE;
		bool tree_b = eb && git_tree_entry_type(eb) == GIT_OBJECT_TREE;
		if ((ea && !tree_a) || (eb && !tree_b))
			out.push_back(path);
		git_tree *sub_a = nullptr, *sub_b = nullptr;
		if ((tree_a && git_tree_lookup(&sub_a, repo, git_tree_entry_id(ea))) ||
		    (tree_b && git_tree_lookup(&sub_b, repo, git_tree_entry_id(eb)))) {
			git_tree_free(sub_a);
			return -1;
		}
		int ret = 0;
		if (sub_a && sub_b)
			ret = changed_files(repo, sub_a, sub_b, path + "/", out);
		else if (sub_a)
			ret = files_under(sub_a, path + "/", out);
		else if (sub_b)
			ret = files_under(sub_b, path + "/", out);
		git_tree_free(sub_a);
		git_tree_free(sub_b);
		if (ret)
			return ret;
	}
	return 0;
}

} // namespace

int update_git_checkout(git_repository *repo, git_object *parent, git_tree *tree)
{
	git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
	opts.checkout_strategy = GIT_CHECKOUT_SAFE;
	opts.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT | GIT_CHECKOUT_NOTIFY_DIRTY;
	opts.notify_cb = checkout_notify;
	git_tree *baseline = nullptr;
	if (parent) {
		if (git_commit_tree(&baseline, (git_commit *)parent) == 0)
			opts.baseline = baseline;
	} else {
		// Without a parent the branch is new: compare with an empty tree, since HEAD may
		// already name the new commit and would make every file look checked out.
		git_treebuilder *empty = nullptr;
		git_oid id;
		if (git_treebuilder_new(&empty, repo, nullptr) == 0 &&
		    git_treebuilder_write(&id, empty) == 0 && git_tree_lookup(&baseline, repo, &id) == 0)
			opts.baseline = baseline;
		git_treebuilder_free(empty);
	}
	// Only the files that differ from the parent's tree are checked out: a save that changed
	// one dive then neither stats nor rewrites the thousands of others.
	std::vector<std::string> changed;
	if (parent && baseline) {
		if (changed_files(repo, baseline, tree, "", changed) != 0)
			changed.clear();
		else if (changed.empty()) {
			git_tree_free(baseline);
			return 0;
		}
	}
	git_error_clear();
	if (!changed.empty()) {
		int done = update_worktree_directly(repo, baseline, tree, changed);
		if (done) {
			git_tree_free(baseline);
			// The index in memory is older than the file now.
			worktree_index.forget_kept();
			return done > 0 ? 0 : -1;
		}
	}
	// The library's checkout works on the whole index: the one kept from the last save when
	// the file did not change since.
	index_reader reader;
	reader.start(repo, nullptr);
	reader.attach(repo);
	// An index file that went missing reads as empty: checking out only the changed files
	// would leave every other file untracked. Start it from the parent's tree instead.
	git_index *index = nullptr;
	if (!changed.empty() && git_repository_index(&index, repo) == 0 && git_index_entrycount(index) == 0 &&
	    git_tree_entrycount(baseline) > 0 && git_index_read_tree(index, baseline) != 0)
		changed.clear();
	git_index_free(index);
	git_error_clear();
	std::vector<char *> paths;
	for (std::string &path : changed)
		paths.push_back(&path[0]);
	if (!paths.empty()) {
		opts.paths.strings = paths.data();
		opts.paths.count = paths.size();
		opts.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
	}
	int ret = git_checkout_tree(repo, (git_object *)tree, &opts);
	git_tree_free(baseline);
	// A checkout that failed may leave the index in memory unlike the file.
	if (ret)
		worktree_index.forget_kept();
	return ret;
}
