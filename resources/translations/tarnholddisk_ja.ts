<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name></name>
    <message id="IDS_LIST_COL_NAME">
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message id="IDS_LIST_COL_DEVICE">
        <source>Device</source>
        <translation>デバイス</translation>
    </message>
    <message id="IDS_LIST_COL_USER_NAME">
        <source>User Name</source>
        <translation>ユーザー名</translation>
    </message>
    <message id="IDS_NODE_NOT_FOUND">
        <source>Specified node was not found!</source>
        <translation>指定されたノードが見つかりません。</translation>
    </message>
    <message id="IDS_UNKNOWN_PARAMETER">
        <source>Unknown command-line parameter!</source>
        <translation>不明なコマンドラインパラメーターです。</translation>
    </message>
    <message id="IDS_LAUNCH_FAILED">
        <source>Failed to launch Tarnhold@Disk. code:%1</source>
        <translation>Tarnhold@Disk を起動できませんでした。コード:%1</translation>
    </message>
    <message id="IDS_WORKER_ERROR_AUTH">
        <source>Authentication Failure, Please check your Tarnhold node configuration.</source>
        <translation>認証に失敗しました。Tarnhold ノードの設定を確認してください。</translation>
    </message>
    <message id="IDS_WORKER_ERROR_OVERFLOW">
        <source>Your disk overflowed. Please delete file history or delete file completely.</source>
        <translation>ディスクの容量を超えました。ファイルの履歴を削除するか、ファイルを完全に削除してください。</translation>
    </message>
    <message id="IDS_WORKER_ERROR_DELETE">
        <source>Your operation of file delete was failure.</source>
        <translation>ファイルの削除に失敗しました。</translation>
    </message>
    <message id="IDS_WORKER_ERROR_MOVE">
        <source>Your operation of file move was failure.</source>
        <translation>ファイルの移動に失敗しました。</translation>
    </message>
    <message id="IDS_WORKER_ERROR_DISK_FULL">
        <source>There are not enough disk space to continue processing.</source>
        <translation>処理を続けるためのディスクの空き容量が足りません。</translation>
    </message>
    <message id="IDS_WORKER_ERROR_OTHER">
        <source>このMessageが出たら開発者を呼んで</source>
        <translation>このMessageが出たら開発者を呼んで</translation>
    </message>
    <message id="IDS_MENU_FILE">
        <source>&amp;File</source>
        <translation>ファイル(&amp;F)</translation>
    </message>
    <message id="IDS_32888">
        <source>Add New Disk</source>
        <translation>新しいディスクを追加</translation>
    </message>
    <message id="IDS_57665">
        <source>E&amp;XIT Application</source>
        <translation>アプリケーションの終了(&amp;X)</translation>
    </message>
    <message id="IDS_MENU_VIEW">
        <source>&amp;View</source>
        <translation>表示(&amp;V)</translation>
    </message>
    <message id="IDS_32784">
        <source>&amp;Normal Icon</source>
        <translation>大きいアイコン(&amp;N)</translation>
    </message>
    <message id="IDS_32785">
        <source>&amp;Small Icon</source>
        <translation>小さいアイコン(&amp;S)</translation>
    </message>
    <message id="IDS_32786">
        <source>&amp;List</source>
        <translation>一覧(&amp;L)</translation>
    </message>
    <message id="IDS_32787">
        <source>&amp;Detail</source>
        <translation>詳細(&amp;D)</translation>
    </message>
    <message id="IDS_32780">
        <source>&amp;Refresh</source>
        <translation>最新の情報に更新(&amp;R)</translation>
    </message>
    <message id="IDS_MENU_RECYCLE_BIN">
        <source>&amp;Recycle Bin</source>
        <translation>ごみ箱(&amp;R)</translation>
    </message>
    <message id="IDS_32813">
        <source>&amp;Open</source>
        <translation>開く(&amp;O)</translation>
    </message>
    <message id="IDS_32822">
        <source>空にする(&amp;B)</source>
        <translation>空にする(&amp;B)</translation>
    </message>
    <message id="IDS_MENU_TOOLS">
        <source>&amp;Tools</source>
        <translation>ツール(&amp;T)</translation>
    </message>
    <message id="IDS_32778">
        <source>Open &amp;Node history dialog...</source>
        <translation>ノード履歴を開く(&amp;N)...</translation>
    </message>
    <message id="IDS_32777">
        <source>Open &amp;Public file management dialog...</source>
        <translation>公開ファイルの管理を開く(&amp;P)...</translation>
    </message>
    <message id="IDS_MENU_HELP">
        <source>&amp;Help</source>
        <translation>ヘルプ(&amp;H)</translation>
    </message>
    <message id="IDS_32806">
        <source>Open &amp;Web Site</source>
        <translation>Web サイトを開く(&amp;W)</translation>
    </message>
    <message id="IDS_32807">
        <source>Open &amp;Help Page</source>
        <translation>ヘルプページを開く(&amp;H)</translation>
    </message>
    <message id="IDS_32814">
        <source>Confirmation and change of &amp;Contract and ID/PW.</source>
        <translation>契約内容と ID/パスワードの確認・変更(&amp;C)</translation>
    </message>
    <message id="IDS_32800">
        <source>Check for &amp;Updates</source>
        <translation>更新の確認(&amp;U)</translation>
    </message>
    <message id="IDS_57664">
        <source>&amp;About This Application...</source>
        <translation>バージョン情報(&amp;A)...</translation>
    </message>
    <message id="IDS_32893">
        <source>Recycle Bin</source>
        <translation>ごみ箱</translation>
    </message>
    <message id="IDS_32889">
        <source>Public Infomations</source>
        <translation>公開情報</translation>
    </message>
    <message id="IDS_32894">
        <source>Node Log</source>
        <translation>ノード履歴</translation>
    </message>
    <message id="IDS_32890">
        <source>Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message id="IDS_32781">
        <source>&amp;Open account list dialog...</source>
        <translation>アカウント一覧を開く(&amp;O)...</translation>
    </message>
    <message id="IDS_DRIVE_HISTORY_LIMIT">
        <source>ファイル履歴数上限設定(&amp;M)...</source>
        <translation>ファイル履歴数上限設定(&amp;M)...</translation>
    </message>
    <message id="IDS_DRIVE_DISK_PROPERTIES">
        <source>ディスクのプロパティ(&amp;P)...</source>
        <translation>ディスクのプロパティ(&amp;P)...</translation>
    </message>
    <message id="IDS_32776">
        <source>E&amp;XIT.</source>
        <translation>終了(&amp;X)</translation>
    </message>
    <message id="IDS_ABOUT_CAPTION">
        <source>About Tarnhold@Disk</source>
        <translation>Tarnhold@Disk のバージョン情報</translation>
    </message>
    <message id="IDS_ABOUT_TEXT">
        <source>%1 Version %2</source>
        <translation>%1 バージョン %2</translation>
    </message>
    <message id="IDS_EXIT_PENDING_QUESTION">
        <source>There are some files or folders which are not reflected to a server yet.
Would you like to exit?
The remainder reopens at the time of application start on the next time.</source>
        <translation>サーバーにまだ反映されていないファイルまたはフォルダーがあります。
終了しますか？
残りは次回のアプリケーション起動時に再開されます。</translation>
    </message>
    <message id="IDS_UPLOAD_FAILED">
        <source>ファイルのアップロードに失敗しました。
ファイル名：%1
再度お試しください。</source>
        <translation>ファイルのアップロードに失敗しました。
ファイル名：%1
再度お試しください。</translation>
    </message>
    <message id="IDS_ACTIVITY_TEXT">
        <source>アカウント&#x3000;：&#x3000;%1
ファイル名&#x3000;：&#x3000;%2
&#x3000;操作端末&#x3000;：&#x3000;%3</source>
        <translation>アカウント&#x3000;：&#x3000;%1
ファイル名&#x3000;：&#x3000;%2
&#x3000;操作端末&#x3000;：&#x3000;%3</translation>
    </message>
    <message id="IDS_ACTIVITY_DOWNLOADED">
        <source>ダウンロードが完了しました</source>
        <translation>ダウンロードが完了しました</translation>
    </message>
    <message id="IDS_ACTIVITY_DELETED">
        <source>ファイルが削除されました</source>
        <translation>ファイルが削除されました</translation>
    </message>
    <message id="IDS_STATUS_ADD_DISK">
        <source>「新しいディスクを追加」をクリックして、ディスクを追加してください</source>
        <translation>「新しいディスクを追加」をクリックして、ディスクを追加してください</translation>
    </message>
    <message id="IDS_STATUS_ONE_OBJECT">
        <source>1 object</source>
        <translation>1 個のオブジェクト</translation>
    </message>
    <message id="IDS_STATUS_OBJECTS">
        <source>%1 objects</source>
        <translation>%1 個のオブジェクト</translation>
    </message>
    <message id="IDS_STATUS_SELECTED">
        <source>%1 objects selected</source>
        <translation>%1 個のオブジェクトを選択</translation>
    </message>
    <message id="IDS_STATUS_STORAGE">
        <source>Device:%1 User Name:%2 Space free: %3 Total size: %4</source>
        <translation>デバイス:%1 ユーザー名:%2 空き容量: %3 合計サイズ: %4</translation>
    </message>
    <message id="IDS_STATUS_NODE">
        <source>Device:%1 Node Name:%2 User Name:%3</source>
        <translation>デバイス:%1 ノード名:%2 ユーザー名:%3</translation>
    </message>
    <message id="IDS_32788">
        <source>Open (&amp;O)</source>
        <translation>開く(&amp;O)</translation>
    </message>
    <message id="IDS_32789">
        <source>Rename (&amp;R)</source>
        <translation>名前の変更(&amp;R)</translation>
    </message>
    <message id="IDS_32790">
        <source>Edit (&amp;E)</source>
        <translation>編集(&amp;E)</translation>
    </message>
    <message id="IDS_32791">
        <source>Delete (&amp;D)</source>
        <translation>削除(&amp;D)</translation>
    </message>
    <message id="IDS_CREATE_SHORTCUT">
        <source>Create Shortcut (&amp;S)</source>
        <translation>ショートカットの作成(&amp;S)</translation>
    </message>
    <message id="IDS_32796">
        <source>Desktop (&amp;D)</source>
        <translation>デスクトップ(&amp;D)</translation>
    </message>
    <message id="IDS_32797">
        <source>My Documents (&amp;M)</source>
        <translation>ドキュメント(&amp;M)</translation>
    </message>
    <message id="IDS_32798">
        <source>Custom (&amp;C) ...</source>
        <translation>場所を指定(&amp;C)...</translation>
    </message>
    <message id="IDS_DELETE_QUESTION">
        <source>Would you like to delete selected configurations?
All cache data saving at local disk are cleared.
Please back up the important file and data beforehand.</source>
        <translation>選択した設定を削除しますか？
ローカルディスクに保存されているキャッシュデータはすべて消去されます。
重要なファイルやデータは事前にバックアップしてください。</translation>
    </message>
    <message id="IDS_DELETE_PENDING_QUESTION">
        <source>There are some files or folders which are not reflected to a server yet.
They are destroyed when delete this configurations.
Would you really like to delete it ?</source>
        <translation>サーバーにまだ反映されていないファイルまたはフォルダーがあります。
この設定を削除すると、それらは失われます。
本当に削除しますか？</translation>
    </message>
    <message id="IDS_ERROR_OCCURRED">
        <source>Error occurred.</source>
        <translation>エラーが発生しました。</translation>
    </message>
    <message id="IDS_SHORTCUT_FOLDER_PROMPT">
        <source>Select a folder where to create the shortcut.</source>
        <translation>ショートカットを作成するフォルダーを選択してください。</translation>
    </message>
    <message id="IDS_ACCOUNT_AUTH_FAILURE">
        <source>Authentication Failure, Please check your Account Name and Password.</source>
        <translation>認証に失敗しました。アカウント名とパスワードを確認してください。</translation>
    </message>
    <message id="IDS_ACCOUNT_RETRY_LATER">
        <source>Authentication Failure.
Please retry after passing for a while.</source>
        <translation>認証に失敗しました。
しばらくしてから再度お試しください。</translation>
    </message>
    <message id="IDS_ACCOUNT_CONNECTION_FAILURE">
        <source>Connection Failure. Please check your Internet connection.</source>
        <translation>接続に失敗しました。インターネット接続を確認してください。</translation>
    </message>
    <message id="IDS_ACCOUNT_SHARED_FOLDER_FAILURE">
        <source>Could not access the shared folder!
Please double check your shared folder configuration and Internet connection.</source>
        <translation>共有フォルダーにアクセスできませんでした。
共有フォルダーの設定とインターネット接続を確認してください。</translation>
    </message>
    <message id="IDS_ACCOUNT_TITLE_EXISTS">
        <source>Node with a given title already exists!</source>
        <translation>同じ名前のノードがすでに存在します。</translation>
    </message>
    <message id="IDS_STORAGE_CAPTION_EDIT">
        <source>Update account</source>
        <translation>アカウントの更新</translation>
    </message>
    <message id="IDS_STORAGE_DESCRIPTION_EDIT">
        <source>Tarnhold@Diskのパスワードおよび、ドライブレターを変更できます。</source>
        <translation>Tarnhold@Diskのパスワードおよび、ドライブレターを変更できます。</translation>
    </message>
    <message id="IDS_STORAGE_DESCRIPTION_NEW">
        <source>Please enter an Account name and Password of an existing Tarnhold@Disk account, and select a new drive letter.</source>
        <translation>既存の Tarnhold@Disk アカウントのアカウント名とパスワードを入力し、新しいドライブレターを選択してください。</translation>
    </message>
    <message id="IDS_NODE_CAPTION_EDIT">
        <source>Edit Node Configuration</source>
        <translation>ノード設定の編集</translation>
    </message>
    <message id="IDS_NODE_CAPTION_NEW">
        <source>Add Node Configuration</source>
        <translation>ノード設定の追加</translation>
    </message>
    <message id="IDS_NODE_DESCRIPTION">
        <source>Please enter an E-mail, Password and select a device of an existing Tarnhold account.
Node Name will be detected automatically.</source>
        <translation>既存の Tarnhold アカウントのメールアドレスとパスワードを入力し、デバイスを選択してください。
ノード名は自動的に検出されます。</translation>
    </message>
    <message id="IDS_SHARED_CAPTION_EDIT">
        <source>Edit Shared Folder Configuration</source>
        <translation>共有フォルダー設定の編集</translation>
    </message>
    <message id="IDS_SHARED_CAPTION_NEW">
        <source>Add Shared Folder Configuration</source>
        <translation>共有フォルダー設定の追加</translation>
    </message>
    <message id="IDS_SHARED_DESCRIPTION">
        <source>Please enter the address, Username and Password of an existing Tarnhold Shared Folder.</source>
        <translation>既存の Tarnhold 共有フォルダーのアドレス、ユーザー名、パスワードを入力してください。</translation>
    </message>
    <message id="IDS_LABEL_USERNAME">
        <source>Username</source>
        <translation>ユーザー名</translation>
    </message>
    <message id="IDS_LABEL_ACCOUNT">
        <source>Account</source>
        <translation>アカウント</translation>
    </message>
    <message id="IDS_LABEL_PASSWORD">
        <source>Password</source>
        <translation>パスワード</translation>
    </message>
    <message id="IDS_SELECT_DEVICE">
        <source>Select device</source>
        <translation>デバイスを選択</translation>
    </message>
    <message id="IDS_LABEL_DEVICE">
        <source>Device</source>
        <translation>デバイス</translation>
    </message>
    <message id="IDS_LABEL_DRIVE">
        <source>Drive</source>
        <translation>ドライブ</translation>
    </message>
    <message id="IDS_BUTTON_SAVE">
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message id="IDS_BUTTON_CANCEL">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="IDS_STORAGE_WEBSITE_NOTE">
        <source>Please click this button to junp to the Web site of Confirmation and changing of Contract and ID/PW.</source>
        <translation>契約内容と ID/パスワードの確認・変更は、このボタンから Web サイトで行えます。</translation>
    </message>
    <message id="IDS_STORAGE_WEBSITE_BUTTON">
        <source>To Web Site</source>
        <translation>Web サイトへ</translation>
    </message>
    <message id="IDS_ACCOUNT_CHECKING">
        <source>Checking the account...</source>
        <translation>アカウントを確認しています...</translation>
    </message>
    <message id="IDS_ACCOUNT_NO_FREE_LETTER">
        <source>No drive letter from H to Z is free.</source>
        <translation>H から Z までに空いているドライブレターがありません。</translation>
    </message>
    <message id="IDS_MONITOR_CAPTION">
        <source>History of node</source>
        <translation>ノード履歴</translation>
    </message>
    <message id="IDS_MONITOR_DELETE_FINISHED">
        <source>完了を削除</source>
        <translation>完了を削除</translation>
    </message>
    <message id="IDS_MONITOR_DELETE_CAPTION">
        <source>Delete All History</source>
        <translation>すべての履歴の削除</translation>
    </message>
    <message id="IDS_MONITOR_DELETE_QUESTION">
        <source>Do you really delete all history?</source>
        <translation>完了した履歴をすべて削除しますか？</translation>
    </message>
    <message id="IDS_OPERATION_NEW">
        <source>新規</source>
        <translation>新規</translation>
    </message>
    <message id="IDS_OPERATION_CHANGED">
        <source>変更</source>
        <translation>変更</translation>
    </message>
    <message id="IDS_OPERATION_RENAMED">
        <source>名変</source>
        <translation>名変</translation>
    </message>
    <message id="IDS_OPERATION_UPDATED">
        <source>更新</source>
        <translation>更新</translation>
    </message>
    <message id="IDS_OPERATION_DELETED">
        <source>削除</source>
        <translation>削除</translation>
    </message>
    <message id="IDS_PROGRESS_DONE">
        <source>完了</source>
        <translation>完了</translation>
    </message>
    <message id="IDS_MONITOR_COL_NAME">
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message id="IDS_MONITOR_COL_SIZE">
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message id="IDS_MONITOR_COL_OPERATION">
        <source>Operation</source>
        <translation>操作</translation>
    </message>
    <message id="IDS_MONITOR_COL_PROGRESS">
        <source>Progress</source>
        <translation>進捗</translation>
    </message>
    <message id="IDS_MONITOR_COL_PLACE">
        <source>Place</source>
        <translation>場所</translation>
    </message>
    <message id="IDS_MONITOR_COL_OPE_DATETIME">
        <source>Operation datetime</source>
        <translation>操作日時</translation>
    </message>
    <message id="IDS_MONITOR_COL_HOST">
        <source>Host</source>
        <translation>ホスト</translation>
    </message>
    <message id="IDS_MONITOR_COL_UPDATE_DATETIME">
        <source>Update datetime</source>
        <translation>更新日時</translation>
    </message>
    <message id="IDS_ACCOUNT_CLASH_LETTER">
        <source>The drive letter %1 is already used by the account "%2". Please choose another drive letter.</source>
        <translation>ドライブ %1 はアカウント「%2」で使用されています。別のドライブレターを選択してください。</translation>
    </message>
    <message id="IDS_ACCOUNT_CLASH_SAME">
        <source>This account is already registered as "%1" on drive %2.</source>
        <translation>このアカウントはドライブ %2 に「%1」として登録済みです。</translation>
    </message>
    <message id="IDS_ACCOUNT_CLASH_NODE_AND_SHARED">
        <source>The account "%1" on drive %2 already uses this user on this node: a node and a shared folder on it cannot both be registered for the same user.</source>
        <translation>ドライブ %2 のアカウント「%1」がこのノードでこのユーザーを使用しています。同じユーザーでノードとその共有フォルダーの両方を登録することはできません。</translation>
    </message>
    <message id="IDS_TRAY_USAGE">
        <source>&amp;%1: Using %2 %</source>
        <translation>&amp;%1: 使用率 %2 %</translation>
    </message>
    <message id="IDS_ACTIVITY_MORE">
        <source>"%1"　他 %2 個</source>
        <translation>"%1"　他 %2 個</translation>
    </message>
    <message id="IDS_MOUNT_LETTER_REFUSED">
        <source>You cannot Mount with this Drive Letter.
Drive Letter : %1</source>
        <translation>このドライブレターではマウントできません。
ドライブレター : %1</translation>
    </message>
    <message id="IDS_MOUNT_FAILED">
        <source>Mounting the Drive was Failure.
Please Re-Install this Application.
Error Code : %1</source>
        <translation>ドライブのマウントに失敗しました。
アプリケーションを再インストールしてください。
エラーコード : %1</translation>
    </message>
    <message id="IDS_TIP_UNREACHABLE">
        <source>%1 not reachable since %2</source>
        <translation>%1 %2 から接続できません</translation>
    </message>
    <message id="IDS_SERVER_UNREACHABLE">
        <source>The server of %1 (%2) is not reachable since %3. Changes are sent when it answers again.</source>
        <translation>%1 (%2) のサーバーに %3 から接続できません。変更は接続が戻ってから送信されます。</translation>
    </message>
    <message id="IDS_SERVER_REACHABLE">
        <source>The server of %1 (%2) answers again.</source>
        <translation>%1 (%2) のサーバーに再び接続できました。</translation>
    </message>
    <message id="IDS_NO_TRAY">
        <source>This desktop shows no tray icons, so the account list stays open while Tarnhold@Disk runs: it is minimised instead. Starting Tarnhold@Disk again brings it back; "EXIT Application" in its File menu ends the program.</source>
        <translation>このデスクトップにはトレイアイコンが表示されないため、Tarnhold@Disk の実行中はアカウント一覧を閉じずに最小化します。Tarnhold@Disk をもう一度起動すると再表示されます。プログラムを終了するには［ファイル］メニューの「アプリケーションの終了」を使ってください。</translation>
    </message>
    <message id="IDS_32895">
        <source>Add &amp;Node Configuration...</source>
        <translation>ノードの設定を追加(&amp;N)...</translation>
    </message>
    <message id="IDS_32896">
        <source>Add Shared &amp;Folder Configuration...</source>
        <translation>共有フォルダーの設定を追加(&amp;F)...</translation>
    </message>
    <message id="IDS_UPDATE_CONNECTING">
        <source>Connecting...</source>
        <translation>接続しています...</translation>
    </message>
    <message id="IDS_UPDATE_CHECKING">
        <source>Checking for Updates...</source>
        <translation>更新を確認しています...</translation>
    </message>
    <message id="IDS_UPDATE_DOWNLOADING">
        <source>Downloading lastest version of Tarnhold@Disk Client...</source>
        <translation>Tarnhold@Disk クライアントの最新版をダウンロードしています...</translation>
    </message>
    <message id="IDS_UPDATE_CONNECTION_FAILURE">
        <source>Connection Failure. Please check your Internet connection.</source>
        <translation>接続に失敗しました。インターネット接続を確認してください。</translation>
    </message>
    <message id="IDS_UPDATE_INTERNAL_ERROR">
        <source>An internal error occurred.
Please reboot this application.</source>
        <translation>内部エラーが発生しました。
アプリケーションを再起動してください。</translation>
    </message>
    <message id="IDS_UPDATE_CONSTITUTION_ERROR">
        <source>A constitution error occurred.
Please reinstall this application.</source>
        <translation>構成エラーが発生しました。
アプリケーションを再インストールしてください。</translation>
    </message>
    <message id="IDS_UPDATE_UP_TO_DATE">
        <source>Tarnhold@Disk version is up to date.</source>
        <translation>Tarnhold@Disk は最新のバージョンです。</translation>
    </message>
    <message id="IDS_UPDATE_LAUNCH_FAILED">
        <source>Failed to launch Tarnhold@Disk Installer!</source>
        <translation>Tarnhold@Disk のインストーラーを起動できませんでした。</translation>
    </message>
    <message id="IDS_UPDATE_REFUSED">
        <source>The downloaded installer is not signed by the publisher of Tarnhold@Disk and was deleted.
Reason: </source>
        <translation>ダウンロードしたインストーラーには Tarnhold@Disk の発行元の署名がないため、削除しました。
理由: </translation>
    </message>
    <message id="IDS_UPDATE_CANNOT_VERIFY">
        <source>A new version of Tarnhold@Disk is available, but updates cannot be verified here: no publisher key ([UpdateServerInfo] PublicKey) is configured. Install the new version from your package source.</source>
        <translation>Tarnhold@Disk の新しいバージョンがありますが、発行元の鍵（[UpdateServerInfo] PublicKey）が設定されていないため、ここでは更新を検証できません。パッケージの配布元から新しいバージョンをインストールしてください。</translation>
    </message>
    <message id="IDS_UPDATE_CANNOT_SAVE">
        <source>The latest version of Tarnhold@Disk could not be saved on this computer: </source>
        <translation>Tarnhold@Disk の最新版をこのコンピューターに保存できませんでした: </translation>
    </message>
    <message id="IDS_UPDATE_DOWNLOAD_FAILED">
        <source>The latest version of Tarnhold@Disk could not be downloaded completely.</source>
        <translation>Tarnhold@Disk の最新版を最後までダウンロードできませんでした。</translation>
    </message>
    <message id="IDS_UPDATE_QUESTION">
        <source>New version of Tarnhold@Disk is available.
Would you like to update?</source>
        <translation>Tarnhold@Disk の新しいバージョンがあります。
更新しますか？</translation>
    </message>
</context>
</TS>
