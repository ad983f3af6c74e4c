// The command table and the ten security commands of "Y-Auth".

#include <pellin_application/http_security/PellinHttpHandlerV2.h>

#include <algorithm>
#include <exception>

#include <message_board/CyberSecurityContract.h>
#include <message_board/JsonText.h>
#include <pellin_application/http_security/SettingsEdit.h>
#include <pellin_application/http_security/Validator.h>
#include <secure_vault/SecureVault.h>

#include "CmdCtxt.h"

namespace varnello {
namespace http_utils {

namespace {

// The match is exact and case-sensitive, so "admin" is refused. An empty string is refused too,
// which is why cmdSetCredentials tests for an empty type before it asks here.
bool knownUserType(const std::string& type) { return type == "Admin" || type == "Editor" || type == "Viewer"; }

// The tree as compact JSON, as the property tree's writer lays it out (objects, arrays of children
// without keys, every value a string), but with the texts written by json::quote: the writer of
// the library escapes each byte of a UTF-8 name on its own, so "\xc3\xa9" reached the client as
// two characters.
std::string compactJson(const Tree& tree) {
    // A node without children is written as a quoted text, even where the caller meant an empty
    // object or list. A vault without named users therefore lists as {"users":""}, so a client has
    // to accept a text in that place.
    if (tree.empty()) {
        return json::quote(tree.data());
    }
    // One named child is enough to make the node an object; only a node whose children all lack a
    // key becomes an array. Text held by a node that also has children is dropped.
    const bool array = std::all_of(tree.begin(), tree.end(), [](const auto& child) { return child.first.empty(); });
    std::string text(1, array ? '[' : '{');
    for (const auto& [key, child] : tree) {
        // Before the first child the text holds just the opening bracket, so its length is 1 and
        // no comma is written.
        if (text.size() > 1) {
            text += ',';
        }
        if (!array) {
            text += json::quote(key) + ":";
        }
        text += compactJson(child);
    }
    return text + (array ? ']' : '}');
}

}  // namespace

// Rebuilds the table that processYAuth searches, pairing each name with the lowest level it needs
// and the method that runs it. The level is only the first barrier: RenameUser is listed for
// Editor, yet its method also demands Admin, and SetCredentials limits what a caller who is no
// administrator may change.
void PellinHttpHandlerV2::commandsInit() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    commands_.clear();
    commands_ = {
        {"GetSecured", {AuthLevel::Open, &PellinHttpHandlerV2::cmdGetSecured}},
        {"GetToken", {AuthLevel::User, &PellinHttpHandlerV2::cmdGetToken}},
        {"SetSecured", {AuthLevel::Admin, &PellinHttpHandlerV2::cmdSetSecured}},
        {"SetCredentials", {AuthLevel::User, &PellinHttpHandlerV2::cmdSetCredentials}},
        {"DeleteCredentials", {AuthLevel::Admin, &PellinHttpHandlerV2::cmdDeleteCredentials}},
        {"RenameUser", {AuthLevel::Editor, &PellinHttpHandlerV2::cmdRenameUser}},
        {"EnableUser", {AuthLevel::Admin, &PellinHttpHandlerV2::cmdEnableUser}},
        {"GetGlobalSettings", {AuthLevel::Admin, &PellinHttpHandlerV2::cmdGetGlobalSettings}},
        {"EditGlobalSettings", {AuthLevel::Admin, &PellinHttpHandlerV2::cmdEditGlobalSettings}},
        {"ListUsers", {AuthLevel::Admin, &PellinHttpHandlerV2::cmdListUsers}},
    };
}

// Runs the commands of one request in order and returns true if at least one of them did. An
// unknown or forbidden command ends the loop at once, but the effects of the commands before it
// stay. With GetSecured followed by an unknown name, the headers of the first are already set
// although the result is false.
bool PellinHttpHandlerV2::processYAuth(CmdCtxt& ctx) {
    if (ctx.commands.empty()) {
        ctx.worker.logger().warnStream() << "Y-Auth: no content divided by ':'";
        return false;
    }
    bool result = false;
    for (ctx.commandIndex = 0; ctx.commandIndex < ctx.commands.size(); ++ctx.commandIndex) {
        // The first element of an entry is the command name, so an entry must hold at least one
        // element.
        const std::string& name = ctx.commands[ctx.commandIndex].front();
        const auto command = commands_.find(name);
        if (command == commands_.end()) {
            ctx.worker.logger().warnStream() << "User " << ctx.userName << " tries to run wrong command " << name;
            return false;
        }
        // The approval call has to stand first, because it refreshes userExpired and userEnabled
        // from the vault. Tested before it, the flags would still hold the values of the previous
        // command.
        if (!userApprovedToCommand(command->second.first, ctx) || ctx.userExpired || !ctx.userEnabled) {
            ctx.worker.logger().warnStream()
                << "User " << ctx.userName << " has no right to run " << name << " as " << ctx.errorText;
            // A refusal because of expiry is reported as true and any other refusal as false,
            // although the command has not run in either case.
            return ctx.userExpired;
        }
        // The call stands left of the ||, so the command runs even when an earlier one has already
        // succeeded.
        result = (this->*command->second.second)(ctx) || result;
    }
    return result;
}

// Looks the caller up again for each command, so a changed type or a disabled account counts from
// the next command of the same request. An Open command returns before the lookup and leaves the
// user fields of the context as they are.
bool PellinHttpHandlerV2::userApprovedToCommand(AuthLevel level, CmdCtxt& ctx) {
    if (level == AuthLevel::Open) {
        return true;
    }
    const Tree* node = findUser(vault_->tree(), ctx.userName);
    if (node == nullptr) {
        return false;
    }
    ctx.userType = node->get("userType", std::string());
    // A user node without this entry leaves ctx.userEnabled unchanged; an entry with any text but
    // "true" disables the user.
    if (const auto enabled = node->get_optional<std::string>("enabled")) {
        ctx.userEnabled = *enabled == "true";
    }
    ctx.userExpired = confirmExpired(ctx, *node);
    return userTypeReaches(ctx.userType, level, ctx.errorText);
}

// The notice takes its command text from ctx.currentCommand, so a method that wants more detail in
// it must extend that text before calling, as cmdEnableUser does.
void PellinHttpHandlerV2::pushSecuredNotification(CmdCtxt& ctx, bool secured, bool credsChange,
                                                  const std::string& userName) {
    pushGRPCNotificationToIP(
        stateNotice(ctx.currentCommand, secured, ctx.clientIp, ctx.clientUuid, userName, credsChange));
}

// Queues the push instead of making it in the caller's path. The task owns its text and the
// outcome callback but holds only a plain pointer to the handler, which must still exist when the
// task runs. Without a configured push function the outcome is told false.
void PellinHttpHandlerV2::pushGRPCNotificationToIP(const std::string& json, std::function<void(bool sent)> outcome) {
    // config_ is fixed from construction on, so the call reads it without the mutex.
    deferred_.post([this, json, outcome = std::move(outcome)] {
        const bool sent = config_.push ? config_.push(json) : false;
        // The callback is optional, and calling an empty std::function would throw.
        if (outcome) {
            outcome(sent);
        }
    });
}

// Encodes with the caller's name and stored password, the same pair with which cmdSetCredentials
// and cmdEditGlobalSettings decode what the client sends. Both must be in the context before a
// reply is built.
std::string PellinHttpHandlerV2::encodeReply(const CmdCtxt& ctx, const Tree& tree) {
    return crypto::encodePayload(ctx.userName, ctx.storedPassword, compactJson(tree));
}

bool PellinHttpHandlerV2::cmdGetSecured(CmdCtxt& ctx) {
    const bool secured = getSystemSecureMode(false);
    std::string admin;
    {
        // The name is copied under the lock so that the headers can be written after the lock is
        // released.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        admin = adminName_;
    }
    ctx.header("Y-Secured", secured ? "true" : "false");
    ctx.header("Y-UserPresent", admin.empty() ? "false" : "true");
    ctx.response.status = 200;
    return true;
}

// Does no check of its own: reaching this line means that processYAuth has already accepted the
// caller at User level.
bool PellinHttpHandlerV2::cmdGetToken(CmdCtxt& ctx) {
    ctx.updateSecureIp = true;
    return true;
}

// Any argument other than "true" asks for the mode to be switched off.
bool PellinHttpHandlerV2::cmdSetSecured(CmdCtxt& ctx) {
    if (!ctx.hasArguments(1)) {
        return false;
    }
    const bool secure = ctx.argument(1) == "true";
    const bool ok = setSecureMode(secure);
    // The mode is read back rather than assumed, and token, notice and header follow what is
    // really in force. If true is asked for but the mode stays false, no notice goes out and the
    // header says "failed".
    const bool now = getSystemSecure();
    const bool result = ok;
    resetSecurityToken(ctx.worker, now);
    if (secure == now) {
        pushSecuredNotification(ctx, secure, false, "");
    }
    ctx.header("Y-SetSecured", secure == now && result ? "ok" : "failed");
    return result;
}

// Adds a user or changes one, from a name, an encoded password and a type. Several refusals set
// Y-CredentialsSet to "false" and still return true, so the header tells the outcome, not the
// return value.
bool PellinHttpHandlerV2::cmdSetCredentials(CmdCtxt& ctx) {
    if (!ctx.hasArguments(3) || (ctx.argument(1).empty() && ctx.argument(2).empty())) {
        return false;
    }
    const std::string& caller = ctx.userName;
    const bool admin = ctx.userType == "Admin";
    std::string target = ctx.argument(1);
    const std::string& type = ctx.argument(3);
    // An empty name also differs from the caller's, so only an administrator may leave it out;
    // everyone else must send their own.
    if (target != caller && !admin) {
        return false;
    }
    // Only an administrator changes a type; others keep their own, and an administrator keeps his.
    const bool ownCredentials = target.empty() || target == caller;
    // Sending the unchanged type is allowed: an Editor may send "Editor" for himself, while
    // "Viewer" is answered with "false".
    if ((!type.empty() && !knownUserType(type)) || (!admin && !type.empty() && type != ctx.userType) ||
        (admin && ownCredentials && !type.empty() && type != "Admin")) {
        ctx.header("Y-CredentialsSet", "false");
        return true;
    }
    if (target.empty()) {
        target = caller;
    }
    std::string password;
    // A new password is encoded under the caller's credentials even when it is meant for another
    // user. If none is sent, the target's stored password is used, which permits a change of type
    // alone. A new user has no stored password and is refused below.
    if (!ctx.argument(2).empty()) {
        password = crypto::decodePayload(caller, ctx.storedPassword, ctx.argument(2));
    } else if (const auto stored = getUserPwd(target)) {
        password = *stored;
    }
    if (target.empty() || password.empty()) {
        ctx.header("Y-CredentialsSet", "false");
        return false;
    }
    credentials::Validator validator;
    if (!validator.validateUserName(target) || !validator.validatePassword(password, "")) {
        const std::string text = "User name: " + target + ", " + validator.errorMessage();
        ctx.worker.logger().warnStream() << ctx.clientIp << " SetCredentials refused: " << text;
        ctx.header("Y-CredentialsSet", "false");
        ctx.header("Y-ErrInfo", text);
        return true;
    }
    const bool existed = findUser(vault_->tree(), target) != nullptr;
    // A new user needs a type, whereas for an existing one an empty type means that the stored one
    // stays.
    if (!existed && type.empty()) {
        ctx.header("Y-CredentialsSet", "false");
        return true;
    }
    const int flags = setUserPwd(false, caller, target, password, type);
    const bool failed = (flags & PWD_FAILED) != 0;
    const bool added = (flags & PWD_USER_ADDED) != 0;
    ctx.updateSecureIp = caller == target || (added && admin);
    bool result = false;
    bool switchedOn = false;
    // Storing credentials on a system that is not secured also switches the secure mode on. If
    // that switch fails the command returns false, even though the credentials were accepted.
    if (getSystemSecureMode(false)) {
        result = !failed;
    } else {
        if (!failed && setSecureMode(true)) {
            ctx.createdUser = target;
            result = switchedOn = true;
        }
        resetSecurityToken(ctx.worker, false);
    }
    if (result) {
        // switchedOn is true only if this very call turned the mode on, not if the system was
        // secured before.
        pushSecuredNotification(ctx, switchedOn, true, target);
    }
    // The user is looked up afresh, since a failed setUserPwd reads the vault again and an older
    // node pointer could be stale.
    const Tree* node = findUser(vault_->tree(), target);
    if (node != nullptr && !node->get("pwd", std::string()).empty()) {
        ctx.header("Y-CredentialsSet", failed ? "false" : added ? "add" : "update");
        if (!failed) {
            // Builds the activity text piece by piece. A new Editor u1 gives "added user u1 and
            // password new user type Editor"; a new password alone gives "updated user u1
            // password".
            std::string line = std::string(added ? "added" : "updated") + " user " + target;
            if ((flags & PWD_PASSWORD_STORED) != 0) {
                line += (added || (flags & PWD_NAME_CHANGED) != 0) ? " and password" : " password";
                contract().updateAboutNewCreds();
            }
            if ((flags & PWD_TYPE_CHANGED) != 0) {
                line += " new user type " + type;
            }
            activity(ctx.clientIp, line);
        }
    } else {
        ctx.header("Y-CredentialsSet", "false");
    }
    return result;
}

bool PellinHttpHandlerV2::cmdDeleteCredentials(CmdCtxt& ctx) {
    if (!ctx.hasArguments(1)) {
        return false;
    }
    const std::string user = ctx.argument(1);
    Tree& tree = vault_->tree();
    // Callers cannot delete themselves, so the administrator who runs the command remains.
    // Removing no node counts as failure and skips the save.
    if (user == ctx.userName || !tree.get_child_optional("Security.Credentials") ||
        deleteUserNodes(tree, [&user](const Tree& node) { return node.get("name", std::string()) == user; }) == 0) {
        return false;
    }
    const bool saved = vault_->save();
    if (!saved) {
        // The node is already gone from the tree in memory, so after a failed save the vault is
        // read again to undo that.
        vault_->read();
        return false;
    }
    pushSecuredNotification(ctx, false, false, user);
    expiration_.logUserOut(user);
    activity(ctx.clientIp, "deleted user " + user);
    return true;
}

bool PellinHttpHandlerV2::cmdRenameUser(CmdCtxt& ctx) {
    if (!ctx.hasArguments(2) || (ctx.argument(1).empty() && ctx.argument(2).empty()) || ctx.userType != "Admin") {
        return false;
    }
    const std::string oldName = ctx.argument(1);
    const std::string newName = ctx.argument(2);
    credentials::Validator validator;
    if (!validator.validateUserName(newName)) {
        ctx.header("Y-CredentialsSet", "false");
        ctx.header("Y-ErrInfo", "User name: " + newName + ", " + validator.errorMessage());
        return true;
    }
    // The empty password and type tell setUserPwd to leave both as they are.
    const int flags = setUserPwd(true, oldName, newName, "", "");
    if ((flags & PWD_FAILED) != 0) {
        ctx.header("Y-CredentialsSet", "false");
        return false;
    }
    // The renamed user's own sessions follow the new name.
    expiration_.renameUser(oldName, newName);
    pushSecuredNotification(ctx, false, true, oldName);
    ctx.header("Y-CredentialsSet", "rename");
    activity(ctx.clientIp, "renamed user " + oldName + " to " + newName);
    return true;
}

bool PellinHttpHandlerV2::cmdEnableUser(CmdCtxt& ctx) {
    if (!ctx.hasArguments(2)) {
        return false;
    }
    const std::string user = ctx.argument(1);
    const bool enable = ctx.argument(2) == "true";
    // Callers cannot change their own state, which keeps administrators from locking themselves
    // out.
    if (user == ctx.userName || !vault_->tree().get_child_optional("Security.Credentials")) {
        return false;
    }
    // The suffix carries the direction into the notice, so it has to be added before
    // pushSecuredNotification is called.
    ctx.currentCommand += enable ? "(true)" : "(false)";
    Tree* node = writableIteratorForUser(vault_->tree(), user);
    if (node == nullptr) {
        return false;
    }
    node->put("enabled", enable ? "true" : "false");
    if (!vault_->save()) {
        vault_->read();
        return false;
    }
    pushSecuredNotification(ctx, false, false, user);
    activity(ctx.clientIp, (enable ? "enabled " : "disabled ") + user);
    if (!enable) {
        // A disabled user keeps no session.
        expiration_.logUserOut(user);
    }
    return true;
}

bool PellinHttpHandlerV2::cmdGetGlobalSettings(CmdCtxt& ctx) {
    Tree reply;
    // The "settings" wrapper is a form that parseSettingsEdit also accepts, so a client can send
    // the same shape back.
    reply.put_child("settings", globalSettings(vault_->tree()));
    ctx.header("Y-GlobalSettings", encodeReply(ctx, reply));
    return true;
}

bool PellinHttpHandlerV2::cmdEditGlobalSettings(CmdCtxt& ctx) {
    if (!ctx.hasArguments(1)) {
        return false;
    }
    // Every member is checked before anything changes: a refusal leaves vault and table as they were.
    const std::optional<SettingsEdit> edit =
        parseSettingsEdit(crypto::decodePayload(ctx.userName, ctx.storedPassword, ctx.argument(1)));
    if (!edit) {
        ctx.worker.logger().warnStream() << ctx.clientIp << " EditGlobalSettings refused: no valid settings";
        return false;
    }
    // Putting back a copy creates the section if it is absent and otherwise keeps its entries; the
    // reference then edits the tree in place.
    Tree& settings = vault_->tree().put_child("Security.Settings", globalSettings(vault_->tree()));
    std::string text = "edited settings ";
    if (edit->expiryEnabled) {
        settings.put("expiryEnabled", *edit->expiryEnabled);
        expiration_.setEnabled(*edit->expiryEnabled);
        text += std::string("set expiryEnabled to ") + (*edit->expiryEnabled ? "true" : "false") + " ";
    }
    if (edit->expiry) {
        text += "set daysToExpiry to " + std::to_string(*edit->expiry) + " ";
    }
    // Start dates begin anew when a number of days is given or expiry is switched on. An edit that
    // only sends expiryEnabled "false" leaves them alone.
    if (edit->expiry || edit->expiryEnabled.value_or(false)) {
        setAllUsersExpirationStartToNextDay();
        expiration_.resetAllLastNotified();
    }
    // The number of days is written even if the edit has none, so the section ends up with a
    // value. daysToExpiry_ itself changes only after the save.
    const int days = edit->expiry.value_or(daysToExpiry_);
    settings.put("expiry", days);
    if (edit->secureTcp) {
        settings.put("secureTcp", *edit->secureTcp);
        text += std::string("set secureTcp to ") + (*edit->secureTcp ? "true" : "false") + " ";
    }
    if (!vault_->save()) {
        ctx.worker.logger().warnStream() << ctx.clientIp << " Failed to write the new data " << text;
        vault_->read();
        // setEnabled was already applied above, so it is taken back from the vault just read; a
        // missing entry counts as off.
        expiration_.setEnabled(vault_->tree().get("Security.Settings.expiryEnabled", false));
        return false;
    }
    daysToExpiry_ = days;
    if (edit->secureTcp) {
        getSystemSecureMode(true);
    }
    pushSecuredNotification(ctx, false, false, "");
    activity(ctx.clientIp, text);
    return true;
}

bool PellinHttpHandlerV2::cmdListUsers(CmdCtxt& ctx) {
    Tree users;
    // The callback returns false throughout because true would stop the walk at that user.
    iterateUserNodes(vault_->tree(), [&users](const Tree& node) {
        const auto name = node.get_optional<std::string>("name");
        if (!name) {
            return false;
        }
        Tree entry;
        for (const auto& [key, child] : node) {
            // The stored password never leaves the vault, not even encrypted.
            if (key != "name" && key != "pwd") {
                entry.push_back({key, Tree(child.data())});
            }
        }
        // push_back keeps the name as one key, whereas put would split a name such as "a.b" at the
        // dot into nested nodes.
        users.push_back({*name, entry});
        return false;
    });
    Tree reply;
    reply.push_back({"users", users});
    ctx.header("Y-UserList", encodeReply(ctx, reply));
    return true;
}

}  // namespace http_utils
}  // namespace varnello
