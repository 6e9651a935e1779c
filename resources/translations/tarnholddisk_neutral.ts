<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name />
    <message id="IDS_LIST_COL_NAME">
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message id="IDS_LIST_COL_DEVICE">
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message id="IDS_LIST_COL_USER_NAME">
        <source>User Name</source>
        <translation>User Name</translation>
    </message>
    <message id="IDS_NODE_NOT_FOUND">
        <source>Specified node was not found!</source>
        <translation>Specified node was not found!</translation>
    </message>
    <message id="IDS_UNKNOWN_PARAMETER">
        <source>Unknown command-line parameter!</source>
        <translation>Unknown command-line parameter!</translation>
    </message>
    <message id="IDS_LAUNCH_FAILED">
        <source>Failed to launch Tarnhold@Disk. code:%1</source>
        <translation>Failed to launch Tarnhold@Disk. code:%1</translation>
    </message>
    <message id="IDS_WORKER_ERROR_AUTH">
        <source>Authentication Failure, Please check your Tarnhold node configuration.</source>
        <translation>Authentication Failure, Please check your Tarnhold node configuration.</translation>
    </message>
    <message id="IDS_WORKER_ERROR_OVERFLOW">
        <source>Your disk overflowed. Please delete file history or delete file completely.</source>
        <translation>Your disk overflowed. Please delete file history or delete file completely.</translation>
    </message>
    <message id="IDS_WORKER_ERROR_DELETE">
        <source>Your operation of file delete was failure.</source>
        <translation>Your operation of file delete was failure.</translation>
    </message>
    <message id="IDS_WORKER_ERROR_MOVE">
        <source>Your operation of file move was failure.</source>
        <translation>Your operation of file move was failure.</translation>
    </message>
    <message id="IDS_WORKER_ERROR_DISK_FULL">
        <source>There are not enough disk space to continue processing.</source>
        <translation>There are not enough disk space to continue processing.</translation>
    </message>
    <message id="IDS_WORKER_ERROR_OTHER">
        <source>このMessageが出たら開発者を呼んで</source>
        <translation>If you see this message, please call the developers.</translation>
    </message>
    <message id="IDS_MENU_FILE">
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message id="IDS_32888">
        <source>Add New Disk</source>
        <translation>Add New Disk</translation>
    </message>
    <message id="IDS_57665">
        <source>E&amp;XIT Application</source>
        <translation>E&amp;XIT Application</translation>
    </message>
    <message id="IDS_MENU_VIEW">
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message id="IDS_32784">
        <source>&amp;Normal Icon</source>
        <translation>&amp;Normal Icon</translation>
    </message>
    <message id="IDS_32785">
        <source>&amp;Small Icon</source>
        <translation>&amp;Small Icon</translation>
    </message>
    <message id="IDS_32786">
        <source>&amp;List</source>
        <translation>&amp;List</translation>
    </message>
    <message id="IDS_32787">
        <source>&amp;Detail</source>
        <translation>&amp;Detail</translation>
    </message>
    <message id="IDS_32780">
        <source>&amp;Refresh</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message id="IDS_MENU_RECYCLE_BIN">
        <source>&amp;Recycle Bin</source>
        <translation>&amp;Recycle Bin</translation>
    </message>
    <message id="IDS_32813">
        <source>&amp;Open</source>
        <translation>&amp;Open</translation>
    </message>
    <message id="IDS_32822">
        <source>空にする(&amp;B)</source>
        <translation>Empty (&amp;B)</translation>
    </message>
    <message id="IDS_MENU_TOOLS">
        <source>&amp;Tools</source>
        <translation>&amp;Tools</translation>
    </message>
    <message id="IDS_32778">
        <source>Open &amp;Node history dialog...</source>
        <translation>Open &amp;Node history dialog...</translation>
    </message>
    <message id="IDS_32777">
        <source>Open &amp;Public file management dialog...</source>
        <translation>Open &amp;Public file management dialog...</translation>
    </message>
    <message id="IDS_MENU_HELP">
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message id="IDS_32806">
        <source>Open &amp;Web Site</source>
        <translation>Open &amp;Web Site</translation>
    </message>
    <message id="IDS_32807">
        <source>Open &amp;Help Page</source>
        <translation>Open &amp;Help Page</translation>
    </message>
    <message id="IDS_32814">
        <source>Confirmation and change of &amp;Contract and ID/PW.</source>
        <translation>Confirmation and change of &amp;Contract and ID/PW.</translation>
    </message>
    <message id="IDS_32800">
        <source>Check for &amp;Updates</source>
        <translation>Check for &amp;Updates</translation>
    </message>
    <message id="IDS_57664">
        <source>&amp;About This Application...</source>
        <translation>&amp;About This Application...</translation>
    </message>
    <message id="IDS_32893">
        <source>Recycle Bin</source>
        <translation>Recycle Bin</translation>
    </message>
    <message id="IDS_32889">
        <source>Public Infomations</source>
        <translation>Public Infomations</translation>
    </message>
    <message id="IDS_32894">
        <source>Node Log</source>
        <translation>Node Log</translation>
    </message>
    <message id="IDS_32890">
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message id="IDS_32781">
        <source>&amp;Open account list dialog...</source>
        <translation>&amp;Open account list dialog...</translation>
    </message>
    <message id="IDS_DRIVE_HISTORY_LIMIT">
        <source>ファイル履歴数上限設定(&amp;M)...</source>
        <translation>File History Limit (&amp;M)...</translation>
    </message>
    <message id="IDS_DRIVE_DISK_PROPERTIES">
        <source>ディスクのプロパティ(&amp;P)...</source>
        <translation>Disk Properties (&amp;P)...</translation>
    </message>
    <message id="IDS_32776">
        <source>E&amp;XIT.</source>
        <translation>E&amp;XIT.</translation>
    </message>
    <message id="IDS_ABOUT_CAPTION">
        <source>About Tarnhold@Disk</source>
        <translation>About Tarnhold@Disk</translation>
    </message>
    <message id="IDS_ABOUT_TEXT">
        <source>%1 Version %2</source>
        <translation>%1 Version %2</translation>
    </message>
    <message id="IDS_EXIT_PENDING_QUESTION">
        <source>There are some files or folders which are not reflected to a server yet.
Would you like to exit?
The remainder reopens at the time of application start on the next time.</source>
        <translation>There are some files or folders which are not reflected to a server yet.
Would you like to exit?
The remainder reopens at the time of application start on the next time.</translation>
    </message>
    <message id="IDS_UPLOAD_FAILED">
        <source>ファイルのアップロードに失敗しました。
ファイル名：%1
再度お試しください。</source>
        <translation>The file could not be uploaded.
File name: %1
Please try again.</translation>
    </message>
    <message id="IDS_ACTIVITY_TEXT">
        <source>アカウント　：　%1
ファイル名　：　%2
　操作端末　：　%3</source>
        <translation>Account: %1
File name: %2
Terminal: %3</translation>
    </message>
    <message id="IDS_ACTIVITY_DOWNLOADED">
        <source>ダウンロードが完了しました</source>
        <translation>Download completed</translation>
    </message>
    <message id="IDS_ACTIVITY_DELETED">
        <source>ファイルが削除されました</source>
        <translation>Files were deleted</translation>
    </message>
    <message id="IDS_STATUS_ADD_DISK">
        <source>「新しいディスクを追加」をクリックして、ディスクを追加してください</source>
        <translation>Click "Add New Disk" to add a disk.</translation>
    </message>
    <message id="IDS_STATUS_ONE_OBJECT">
        <source>1 object</source>
        <translation>1 object</translation>
    </message>
    <message id="IDS_STATUS_OBJECTS">
        <source>%1 objects</source>
        <translation>%1 objects</translation>
    </message>
    <message id="IDS_STATUS_SELECTED">
        <source>%1 objects selected</source>
        <translation>%1 objects selected</translation>
    </message>
    <message id="IDS_STATUS_STORAGE">
        <source>Device:%1 User Name:%2 Space free: %3 Total size: %4</source>
        <translation>Device:%1 User Name:%2 Space free: %3 Total size: %4</translation>
    </message>
    <message id="IDS_STATUS_NODE">
        <source>Device:%1 Node Name:%2 User Name:%3</source>
        <translation>Device:%1 Node Name:%2 User Name:%3</translation>
    </message>
    <message id="IDS_32788">
        <source>Open (&amp;O)</source>
        <translation>Open (&amp;O)</translation>
    </message>
    <message id="IDS_32789">
        <source>Rename (&amp;R)</source>
        <translation>Rename (&amp;R)</translation>
    </message>
    <message id="IDS_32790">
        <source>Edit (&amp;E)</source>
        <translation>Edit (&amp;E)</translation>
    </message>
    <message id="IDS_32791">
        <source>Delete (&amp;D)</source>
        <translation>Delete (&amp;D)</translation>
    </message>
    <message id="IDS_CREATE_SHORTCUT">
        <source>Create Shortcut (&amp;S)</source>
        <translation>Create Shortcut (&amp;S)</translation>
    </message>
    <message id="IDS_32796">
        <source>Desktop (&amp;D)</source>
        <translation>Desktop (&amp;D)</translation>
    </message>
    <message id="IDS_32797">
        <source>My Documents (&amp;M)</source>
        <translation>My Documents (&amp;M)</translation>
    </message>
    <message id="IDS_32798">
        <source>Custom (&amp;C) ...</source>
        <translation>Custom (&amp;C) ...</translation>
    </message>
    <message id="IDS_DELETE_QUESTION">
        <source>Would you like to delete selected configurations?
All cache data saving at local disk are cleared.
Please back up the important file and data beforehand.</source>
        <translation>Would you like to delete selected configurations?
All cache data saving at local disk are cleared.
Please back up the important file and data beforehand.</translation>
    </message>
    <message id="IDS_DELETE_PENDING_QUESTION">
        <source>There are some files or folders which are not reflected to a server yet.
They are destroyed when delete this configurations.
Would you really like to delete it ?</source>
        <translation>There are some files or folders which are not reflected to a server yet.
They are destroyed when delete this configurations.
Would you really like to delete it ?</translation>
    </message>
    <message id="IDS_ERROR_OCCURRED">
        <source>Error occurred.</source>
        <translation>Error occurred.</translation>
    </message>
    <message id="IDS_SHORTCUT_FOLDER_PROMPT">
        <source>Select a folder where to create the shortcut.</source>
        <translation>Select a folder where to create the shortcut.</translation>
    </message>
    <message id="IDS_ACCOUNT_AUTH_FAILURE">
        <source>Authentication Failure, Please check your Account Name and Password.</source>
        <translation>Authentication Failure, Please check your Account Name and Password.</translation>
    </message>
    <message id="IDS_ACCOUNT_RETRY_LATER">
        <source>Authentication Failure.
Please retry after passing for a while.</source>
        <translation>Authentication Failure.
Please retry after passing for a while.</translation>
    </message>
    <message id="IDS_ACCOUNT_CONNECTION_FAILURE">
        <source>Connection Failure. Please check your Internet connection.</source>
        <translation>Connection Failure. Please check your Internet connection.</translation>
    </message>
    <message id="IDS_ACCOUNT_SHARED_FOLDER_FAILURE">
        <source>Could not access the shared folder!
Please double check your shared folder configuration and Internet connection.</source>
        <translation>Could not access the shared folder!
Please double check your shared folder configuration and Internet connection.</translation>
    </message>
    <message id="IDS_ACCOUNT_TITLE_EXISTS">
        <source>Node with a given title already exists!</source>
        <translation>Node with a given title already exists!</translation>
    </message>
    <message id="IDS_STORAGE_CAPTION_EDIT">
        <source>Update account</source>
        <translation>Update account</translation>
    </message>
    <message id="IDS_STORAGE_DESCRIPTION_EDIT">
        <source>Tarnhold@Diskのパスワードおよび、ドライブレターを変更できます。</source>
        <translation>You can change the password and the drive letter of Tarnhold@Disk.</translation>
    </message>
    <message id="IDS_STORAGE_DESCRIPTION_NEW">
        <source>Please enter an Account name and Password of an existing Tarnhold@Disk account, and select a new drive letter.</source>
        <translation>Please enter an Account name and Password of an existing Tarnhold@Disk account, and select a new drive letter.</translation>
    </message>
    <message id="IDS_NODE_CAPTION_EDIT">
        <source>Edit Node Configuration</source>
        <translation>Edit Node Configuration</translation>
    </message>
    <message id="IDS_NODE_CAPTION_NEW">
        <source>Add Node Configuration</source>
        <translation>Add Node Configuration</translation>
    </message>
    <message id="IDS_NODE_DESCRIPTION">
        <source>Please enter an E-mail, Password and select a device of an existing Tarnhold account.
Node Name will be detected automatically.</source>
        <translation>Please enter an E-mail, Password and select a device of an existing Tarnhold account.
Node Name will be detected automatically.</translation>
    </message>
    <message id="IDS_SHARED_CAPTION_EDIT">
        <source>Edit Shared Folder Configuration</source>
        <translation>Edit Shared Folder Configuration</translation>
    </message>
    <message id="IDS_SHARED_CAPTION_NEW">
        <source>Add Shared Folder Configuration</source>
        <translation>Add Shared Folder Configuration</translation>
    </message>
    <message id="IDS_SHARED_DESCRIPTION">
        <source>Please enter the address, Username and Password of an existing Tarnhold Shared Folder.</source>
        <translation>Please enter the address, Username and Password of an existing Tarnhold Shared Folder.</translation>
    </message>
    <message id="IDS_LABEL_USERNAME">
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message id="IDS_LABEL_ACCOUNT">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="IDS_LABEL_PASSWORD">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="IDS_SELECT_DEVICE">
        <source>Select device</source>
        <translation>Select device</translation>
    </message>
    <message id="IDS_LABEL_DEVICE">
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message id="IDS_LABEL_DRIVE">
        <source>Drive</source>
        <translation>Drive</translation>
    </message>
    <message id="IDS_BUTTON_SAVE">
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message id="IDS_BUTTON_CANCEL">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="IDS_STORAGE_WEBSITE_NOTE">
        <source>Please click this button to junp to the Web site of Confirmation and changing of Contract and ID/PW.</source>
        <translation>Please click this button to junp to the Web site of Confirmation and changing of Contract and ID/PW.</translation>
    </message>
    <message id="IDS_STORAGE_WEBSITE_BUTTON">
        <source>To Web Site</source>
        <translation>To Web Site</translation>
    </message>
    <message id="IDS_ACCOUNT_CHECKING">
        <source>Checking the account...</source>
        <translation>Checking the account...</translation>
    </message>
    <message id="IDS_ACCOUNT_NO_FREE_LETTER">
        <source>No drive letter from H to Z is free.</source>
        <translation>No drive letter from H to Z is free.</translation>
    </message>
    <message id="IDS_MONITOR_CAPTION">
        <source>History of node</source>
        <translation>History of node</translation>
    </message>
    <message id="IDS_MONITOR_DELETE_FINISHED">
        <source>完了を削除</source>
        <translation>Delete Finished</translation>
    </message>
    <message id="IDS_MONITOR_DELETE_CAPTION">
        <source>Delete All History</source>
        <translation>Delete All History</translation>
    </message>
    <message id="IDS_MONITOR_DELETE_QUESTION">
        <source>Do you really delete all history?</source>
        <translation>Do you really delete all history?</translation>
    </message>
    <message id="IDS_OPERATION_NEW">
        <source>新規</source>
        <translation>New</translation>
    </message>
    <message id="IDS_OPERATION_CHANGED">
        <source>変更</source>
        <translation>Changed</translation>
    </message>
    <message id="IDS_OPERATION_RENAMED">
        <source>名変</source>
        <translation>Renamed</translation>
    </message>
    <message id="IDS_OPERATION_UPDATED">
        <source>更新</source>
        <translation>Updated</translation>
    </message>
    <message id="IDS_OPERATION_DELETED">
        <source>削除</source>
        <translation>Deleted</translation>
    </message>
    <message id="IDS_PROGRESS_DONE">
        <source>完了</source>
        <translation>Done</translation>
    </message>
    <message id="IDS_MONITOR_COL_NAME">
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message id="IDS_MONITOR_COL_SIZE">
        <source>Size</source>
        <translation>Size</translation>
    </message>
    <message id="IDS_MONITOR_COL_OPERATION">
        <source>Operation</source>
        <translation>Operation</translation>
    </message>
    <message id="IDS_MONITOR_COL_PROGRESS">
        <source>Progress</source>
        <translation>Progress</translation>
    </message>
    <message id="IDS_MONITOR_COL_PLACE">
        <source>Place</source>
        <translation>Place</translation>
    </message>
    <message id="IDS_MONITOR_COL_OPE_DATETIME">
        <source>Operation datetime</source>
        <translation>Operation datetime</translation>
    </message>
    <message id="IDS_MONITOR_COL_HOST">
        <source>Host</source>
        <translation>Host</translation>
    </message>
    <message id="IDS_MONITOR_COL_UPDATE_DATETIME">
        <source>Update datetime</source>
        <translation>Update datetime</translation>
    </message>
    <message id="IDS_ACCOUNT_CLASH_LETTER">
        <source>The drive letter %1 is already used by the account "%2". Please choose another drive letter.</source>
        <translation>The drive letter %1 is already used by the account "%2". Please choose another drive letter.</translation>
    </message>
    <message id="IDS_ACCOUNT_CLASH_SAME">
        <source>This account is already registered as "%1" on drive %2.</source>
        <translation>This account is already registered as "%1" on drive %2.</translation>
    </message>
    <message id="IDS_ACCOUNT_CLASH_NODE_AND_SHARED">
        <source>The account "%1" on drive %2 already uses this user on this node: a node and a shared folder on it cannot both be registered for the same user.</source>
        <translation>The account "%1" on drive %2 already uses this user on this node: a node and a shared folder on it cannot both be registered for the same user.</translation>
    </message>
    <message id="IDS_TRAY_USAGE">
        <source>&amp;%1: Using %2 %</source>
        <translation>&amp;%1: Using %2 %</translation>
    </message>
    <message id="IDS_ACTIVITY_MORE">
        <source>"%1"　他 %2 個</source>
        <translation>"%1" and %2 more</translation>
    </message>
    <message id="IDS_MOUNT_LETTER_REFUSED">
        <source>You cannot Mount with this Drive Letter.
Drive Letter : %1</source>
        <translation>You cannot Mount with this Drive Letter.
Drive Letter : %1</translation>
    </message>
    <message id="IDS_MOUNT_FAILED">
        <source>Mounting the Drive was Failure.
Please Re-Install this Application.
Error Code : %1</source>
        <translation>Mounting the Drive was Failure.
Please Re-Install this Application.
Error Code : %1</translation>
    </message>
    <message id="IDS_TIP_UNREACHABLE">
        <source>%1 not reachable since %2</source>
        <translation>%1 not reachable since %2</translation>
    </message>
    <message id="IDS_SERVER_UNREACHABLE">
        <source>The server of %1 (%2) is not reachable since %3. Changes are sent when it answers again.</source>
        <translation>The server of %1 (%2) is not reachable since %3. Changes are sent when it answers again.</translation>
    </message>
    <message id="IDS_SERVER_REACHABLE">
        <source>The server of %1 (%2) answers again.</source>
        <translation>The server of %1 (%2) answers again.</translation>
    </message>
    <message id="IDS_NO_TRAY">
        <source>This desktop shows no tray icons, so the account list stays open while Tarnhold@Disk runs: it is minimised instead. Starting Tarnhold@Disk again brings it back; "EXIT Application" in its File menu ends the program.</source>
        <translation>This desktop shows no tray icons, so the account list stays open while Tarnhold@Disk runs: it is minimised instead. Starting Tarnhold@Disk again brings it back; "EXIT Application" in its File menu ends the program.</translation>
    </message>
    <message id="IDS_32895">
        <source>Add &amp;Node Configuration...</source>
        <translation>Add &amp;Node Configuration...</translation>
    </message>
    <message id="IDS_32896">
        <source>Add Shared &amp;Folder Configuration...</source>
        <translation>Add Shared &amp;Folder Configuration...</translation>
    </message>
    <message id="IDS_UPDATE_CONNECTING">
        <source>Connecting...</source>
        <translation>Connecting...</translation>
    </message>
    <message id="IDS_UPDATE_CHECKING">
        <source>Checking for Updates...</source>
        <translation>Checking for Updates...</translation>
    </message>
    <message id="IDS_UPDATE_DOWNLOADING">
        <source>Downloading lastest version of Tarnhold@Disk Client...</source>
        <translation>Downloading lastest version of Tarnhold@Disk Client...</translation>
    </message>
    <message id="IDS_UPDATE_CONNECTION_FAILURE">
        <source>Connection Failure. Please check your Internet connection.</source>
        <translation>Connection Failure. Please check your Internet connection.</translation>
    </message>
    <message id="IDS_UPDATE_INTERNAL_ERROR">
        <source>An internal error occurred.
Please reboot this application.</source>
        <translation>An internal error occurred.
Please reboot this application.</translation>
    </message>
    <message id="IDS_UPDATE_CONSTITUTION_ERROR">
        <source>A constitution error occurred.
Please reinstall this application.</source>
        <translation>A constitution error occurred.
Please reinstall this application.</translation>
    </message>
    <message id="IDS_UPDATE_UP_TO_DATE">
        <source>Tarnhold@Disk version is up to date.</source>
        <translation>Tarnhold@Disk version is up to date.</translation>
    </message>
    <message id="IDS_UPDATE_LAUNCH_FAILED">
        <source>Failed to launch Tarnhold@Disk Installer!</source>
        <translation>Failed to launch Tarnhold@Disk Installer!</translation>
    </message>
    <message id="IDS_UPDATE_REFUSED">
        <source>The downloaded installer is not signed by the publisher of Tarnhold@Disk and was deleted.
Reason: </source>
        <translation>The downloaded installer is not signed by the publisher of Tarnhold@Disk and was deleted.
Reason: </translation>
    </message>
    <message id="IDS_UPDATE_CANNOT_VERIFY">
        <source>A new version of Tarnhold@Disk is available, but updates cannot be verified here: no publisher key ([UpdateServerInfo] PublicKey) is configured. Install the new version from your package source.</source>
        <translation>A new version of Tarnhold@Disk is available, but updates cannot be verified here: no publisher key ([UpdateServerInfo] PublicKey) is configured. Install the new version from your package source.</translation>
    </message>
    <message id="IDS_UPDATE_CANNOT_SAVE">
        <source>The latest version of Tarnhold@Disk could not be saved on this computer: </source>
        <translation>The latest version of Tarnhold@Disk could not be saved on this computer: </translation>
    </message>
    <message id="IDS_UPDATE_DOWNLOAD_FAILED">
        <source>The latest version of Tarnhold@Disk could not be downloaded completely.</source>
        <translation>The latest version of Tarnhold@Disk could not be downloaded completely.</translation>
    </message>
    <message id="IDS_UPDATE_QUESTION">
        <source>New version of Tarnhold@Disk is available.
Would you like to update?</source>
        <translation>New version of Tarnhold@Disk is available.
Would you like to update?</translation>
    </message>
</context>
</TS>