<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name></name>
    <message id="139">
        <source>Recycle Bin</source>
        <translation>ごみ箱</translation>
    </message>
    <message id="143">
        <source>Filename</source>
        <translation>ファイル名</translation>
    </message>
    <message id="145">
        <source>Delete Datetime</source>
        <translation>削除日時</translation>
    </message>
    <message id="155">
        <source>A menu opens by clicking the right button</source>
        <translation>右クリックでメニューが開きます</translation>
    </message>
    <message id="menu161.file">
        <source>&amp;File</source>
        <translation>ファイル(&amp;F)</translation>
    </message>
    <message id="menu.32782">
        <source>ごみ箱を空にする(&amp;B)</source>
        <translation>ごみ箱を空にする(&amp;B)</translation>
    </message>
    <message id="menu.32783">
        <source>&amp;Recycled all files</source>
        <translation>すべて元に戻す(&amp;R)</translation>
    </message>
    <message id="menu.32771">
        <source>完全に削除(&amp;D)</source>
        <translation>完全に削除(&amp;D)</translation>
    </message>
    <message id="menu.32772">
        <source>元に戻す(&amp;E)</source>
        <translation>元に戻す(&amp;E)</translation>
    </message>
    <message id="menu.32820">
        <source>Show &amp;History</source>
        <translation>履歴を表示(&amp;H)</translation>
    </message>
    <message id="menu.32821">
        <source>&amp;Close</source>
        <translation>閉じる(&amp;C)</translation>
    </message>
    <message id="196">
        <source>&amp;View</source>
        <translation>表示(&amp;V)</translation>
    </message>
    <message id="menu.32816">
        <source>&amp;Small Icon</source>
        <translation>小さいアイコン(&amp;S)</translation>
    </message>
    <message id="menu.32815">
        <source>&amp;Normal Icon</source>
        <translation>大きいアイコン(&amp;N)</translation>
    </message>
    <message id="menu.32817">
        <source>&amp;List</source>
        <translation>一覧(&amp;L)</translation>
    </message>
    <message id="menu.32818">
        <source>&amp;Detail</source>
        <translation>詳細(&amp;D)</translation>
    </message>
    <message id="menu.32819">
        <source>&amp;Refresh</source>
        <translation>最新の情報に更新(&amp;R)</translation>
    </message>
    <message id="192">
        <source>&amp;Delete this Item.</source>
        <translation>この項目を完全に削除(&amp;D)</translation>
    </message>
    <message id="193">
        <source>&amp;Delete these Items.</source>
        <translation>これらの項目を完全に削除(&amp;D)</translation>
    </message>
    <message id="194">
        <source>&amp;Recycle this Item.</source>
        <translation>この項目を元に戻す(&amp;E)</translation>
    </message>
    <message id="195">
        <source>&amp;Recycle these Items.</source>
        <translation>これらの項目を元に戻す(&amp;E)</translation>
    </message>
    <message id="156">
        <source>May I really delete it?</source>
        <translation>本当に削除しますか？</translation>
    </message>
    <message id="157">
        <source>May I really rollback it?</source>
        <translation>本当に元に戻しますか？</translation>
    </message>
    <message id="153">
        <source>Deleted complete</source>
        <translation>削除しました</translation>
    </message>
    <message id="154">
        <source>Failed in delete</source>
        <translation>削除に失敗しました</translation>
    </message>
    <message id="151">
        <source>Returned</source>
        <translation>元に戻しました</translation>
    </message>
    <message id="152">
        <source>Couldn't return</source>
        <translation>元に戻せませんでした</translation>
    </message>
    <message id="271">
        <source>Tarnhold@Disk上のFile以外は削除できません。</source>
        <translation>Tarnhold@Disk上のFile以外は削除できません。</translation>
    </message>
    <message id="269">
        <source>'%s'をごみ箱に移動しますか？</source>
        <translation>'%s'をごみ箱に移動しますか？</translation>
    </message>
    <message id="270">
        <source>これら %u 個の項目をごみ箱に移動しますか？</source>
        <translation>これら %u 個の項目をごみ箱に移動しますか？</translation>
    </message>
    <message id="272">
        <source>ファイルを削除しています。</source>
        <translation>ファイルを削除しています。</translation>
    </message>
    <message id="130">
        <source>History of File Dialog</source>
        <translation>ファイルの履歴</translation>
    </message>
    <message id="131">
        <source>%s 's history.</source>
        <translation>%s の履歴</translation>
    </message>
    <message id="134">
        <source>Update Datetime</source>
        <translation>更新日時</translation>
    </message>
    <message id="136">
        <source>Event</source>
        <translation>イベント</translation>
    </message>
    <message id="135">
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message id="146">
        <source>Operation place</source>
        <translation>操作場所</translation>
    </message>
    <message id="277">
        <source>Deleted</source>
        <translation>削除</translation>
    </message>
    <message id="137">
        <source>Edited</source>
        <translation>編集</translation>
    </message>
    <message id="menu.32773">
        <source>Download(&amp;L)...</source>
        <translation>ダウンロード(&amp;L)...</translation>
    </message>
    <message id="menu.32774">
        <source>Return this file to this history(&amp;R)</source>
        <translation>この履歴に戻す(&amp;R)</translation>
    </message>
    <message id="menu.32775">
        <source>Delete all the histories which are older and this(&amp;D)</source>
        <translation>この履歴と古い履歴をすべて削除(&amp;D)</translation>
    </message>
    <message id="menu.32779">
        <source>Delete all the histories without newest(&amp;A)</source>
        <translation>最新以外の履歴をすべて削除(&amp;A)</translation>
    </message>
    <message id="filter.all">
        <source>All Files (*.*)</source>
        <translation>すべてのファイル (*.*)</translation>
    </message>
    <message id="147">
        <source>Downloaded</source>
        <translation>ダウンロードしました</translation>
    </message>
    <message id="148">
        <source>Failed in download</source>
        <translation>ダウンロードに失敗しました</translation>
    </message>
    <message id="149">
        <source>Deleted old histories</source>
        <translation>古い履歴を削除しました</translation>
    </message>
    <message id="150">
        <source>Failed in delete old histories</source>
        <translation>古い履歴の削除に失敗しました</translation>
    </message>
    <message id="132">
        <source>ファイル履歴上限数設定</source>
        <translation>ファイル履歴上限数設定</translation>
    </message>
    <message id="133">
        <source>アカウント名</source>
        <translation>アカウント名</translation>
    </message>
    <message id="138">
        <source>ファイル履歴上限数</source>
        <translation>ファイル履歴上限数</translation>
    </message>
    <message id="199">
        <source>No File History</source>
        <translation>履歴なし</translation>
    </message>
    <message id="197">
        <source>注意：現在の履歴数よりも少ない値を設定した場合は、古い履歴から削除されます。</source>
        <translation>注意：現在の履歴数よりも少ない値を設定した場合は、古い履歴から削除されます。</translation>
    </message>
    <message id="169">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="198">
        <source>ファイル履歴上限数は数字のみを入力してください。</source>
        <translation>ファイル履歴上限数は数字のみを入力してください。</translation>
    </message>
    <message id="276">
        <source>本当に減らしますか？</source>
        <translation>本当に減らしますか？</translation>
    </message>
    <message id="273">
        <source>'履歴なし'に設定しました。</source>
        <translation>'履歴なし'に設定しました。</translation>
    </message>
    <message id="274">
        <source>履歴数の上限を %d 件に設定しました。</source>
        <translation>履歴数の上限を %d 件に設定しました。</translation>
    </message>
    <message id="275">
        <source>設定に失敗しました。
再度お試しください。</source>
        <translation>設定に失敗しました。
再度お試しください。</translation>
    </message>
    <message id="171">
        <source>Password(required)</source>
        <translation>パスワード（必須）</translation>
    </message>
    <message id="172">
        <source>Re-Type Password(required)</source>
        <translation>パスワードの再入力（必須）</translation>
    </message>
    <message id="187">
        <source>No Limit</source>
        <translation>制限なし</translation>
    </message>
    <message id="162">
        <source>Download Count Limit</source>
        <translation>ダウンロード回数制限</translation>
    </message>
    <message id="163">
        <source>Expiry Date</source>
        <translation>有効期限</translation>
    </message>
    <message id="173">
        <source>Allow both Download and Upload</source>
        <translation>ダウンロードとアップロードを許可</translation>
    </message>
    <message id="174">
        <source>Allow only Download</source>
        <translation>ダウンロードのみ許可</translation>
    </message>
    <message id="175">
        <source>Allow only Upload</source>
        <translation>アップロードのみ許可</translation>
    </message>
    <message id="165">
        <source>New URL</source>
        <translation>新しいURL</translation>
    </message>
    <message id="184">
        <source>Copy to Clipboard</source>
        <translation>クリップボードにコピー</translation>
    </message>
    <message id="167">
        <source>Notify by e-Mail</source>
        <translation>メールで知らせる</translation>
    </message>
    <message id="168">
        <source>Notify by Twitter</source>
        <translation>Twitterで知らせる</translation>
    </message>
    <message id="190">
        <source>Open List</source>
        <translation>一覧を開く</translation>
    </message>
    <message id="164">
        <source>Create</source>
        <translation>作成</translation>
    </message>
    <message id="158">
        <source>Create Public File URL</source>
        <translation>公開ファイルURLの作成</translation>
    </message>
    <message id="159">
        <source>Create Public Folder URL</source>
        <translation>公開フォルダURLの作成</translation>
    </message>
    <message id="180">
        <source>Check and Update Public File Info</source>
        <translation>公開ファイル情報の確認と変更</translation>
    </message>
    <message id="181">
        <source>Check and Update Public Folder Info</source>
        <translation>公開フォルダ情報の確認と変更</translation>
    </message>
    <message id="160">
        <source>File Name</source>
        <translation>ファイル名</translation>
    </message>
    <message id="161">
        <source>Folder Name</source>
        <translation>フォルダ名</translation>
    </message>
    <message id="166">
        <source>Created URL To...</source>
        <translation>作成したURLを...</translation>
    </message>
    <message id="182">
        <source>Public File URL To...</source>
        <translation>公開ファイルURLを...</translation>
    </message>
    <message id="183">
        <source>Public Folder URL To...</source>
        <translation>公開フォルダURLを...</translation>
    </message>
    <message id="185">
        <source>Please enter password in less than 12 characters.</source>
        <translation>パスワードは12文字以内で入力してください。</translation>
    </message>
    <message id="186">
        <source>Please enter password with English characters or Arabic numerals.</source>
        <translation>パスワードは英数字で入力してください。</translation>
    </message>
    <message id="189">
        <source>Please enter only Arabic numerals into "Download Count Limit".</source>
        <translation>「ダウンロード回数制限」には数字のみを入力してください。</translation>
    </message>
    <message id="188">
        <source>You cannot set 0 or blank "Download Count Limit".
It is looked upon as "No limit".</source>
        <translation>「ダウンロード回数制限」に0または空欄は設定できません。
「制限なし」とみなします。</translation>
    </message>
    <message id="178">
        <source>Please enter password.</source>
        <translation>パスワードを入力してください。</translation>
    </message>
    <message id="177">
        <source>Please verify your password again.</source>
        <translation>パスワードを再度確認してください。</translation>
    </message>
    <message id="176">
        <source>Creation of URL Failed</source>
        <translation>URLの作成に失敗しました</translation>
    </message>
    <message id="170">
        <source>Exit</source>
        <translation>終了</translation>
    </message>
    <message id="mail.subject">
        <source>ファイルを共有しましょう。</source>
        <translation>ファイルを共有しましょう。</translation>
    </message>
    <message id="mail.body">
        <source>このURLにアクセスしてください。%s</source>
        <translation>このURLにアクセスしてください。%s</translation>
    </message>
    <message id="tweet.text">
        <source>ファイルを共有しましょう。このURLにアクセスしてください。%s</source>
        <translation>ファイルを共有しましょう。このURLにアクセスしてください。%s</translation>
    </message>
    <message id="856">
        <source>Allowed</source>
        <translation>許可</translation>
    </message>
    <message id="278">
        <source>* Deleted *</source>
        <translation>* 削除済み *</translation>
    </message>
    <message id="850">
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message id="869">
        <source>Path</source>
        <translation>パス</translation>
    </message>
    <message id="870">
        <source>Update Date</source>
        <translation>更新日</translation>
    </message>
    <message id="852">
        <source>Download Count</source>
        <translation>ダウンロード回数</translation>
    </message>
    <message id="855">
        <source>Download</source>
        <translation>ダウンロード</translation>
    </message>
    <message id="854">
        <source>Upload</source>
        <translation>アップロード</translation>
    </message>
    <message id="853">
        <source>Expiry Date</source>
        <translation>有効期限</translation>
    </message>
    <message id="871">
        <source>Create Date</source>
        <translation>作成日</translation>
    </message>
    <message id="220">
        <source>Account</source>
        <translation>アカウント</translation>
    </message>
    <message id="851">
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message id="857">
        <source>Management of Public Infomation</source>
        <translation>公開情報の管理</translation>
    </message>
    <message id="859">
        <source>File</source>
        <translation>ファイル</translation>
    </message>
    <message id="860">
        <source>Folder</source>
        <translation>フォルダ</translation>
    </message>
    <message id="1023">
        <source>再読込</source>
        <translation>再読込</translation>
    </message>
    <message id="1013">
        <source>閉じる</source>
        <translation>閉じる</translation>
    </message>
    <message id="858">
        <source>Show public file and folder</source>
        <translation>公開中のファイルとフォルダ</translation>
    </message>
    <message id="868">
        <source>データを取得しています...</source>
        <translation>データを取得しています...</translation>
    </message>
    <message id="865">
        <source>No Date Limit</source>
        <translation>期限なし</translation>
    </message>
    <message id="menu.32801">
        <source>Check and &amp;Modify Access Ticket...</source>
        <translation>公開情報の確認と変更(&amp;M)...</translation>
    </message>
    <message id="menu.32896">
        <source>&amp;Copy the URL of Access Ticket</source>
        <translation>公開URLをコピー(&amp;C)</translation>
    </message>
    <message id="menu.32802">
        <source>&amp;Delete Access Ticket</source>
        <translation>公開情報を削除(&amp;D)</translation>
    </message>
    <message id="menu.32804">
        <source>Delete &amp;All Access Ticket</source>
        <translation>すべての公開情報を削除(&amp;A)</translation>
    </message>
    <message id="menu.32803">
        <source>&amp;Reload Access Ticket</source>
        <translation>公開情報を再読込(&amp;R)</translation>
    </message>
    <message id="867">
        <source>Do you really delete the selected deleted item?</source>
        <translation>選択した削除済みの項目を本当に削除しますか？</translation>
    </message>
    <message id="861">
        <source>Do you really delete the following public information?%s</source>
        <translation>次の公開情報を本当に削除しますか？%s</translation>
    </message>
    <message id="866">
        <source>
And selected deleted item</source>
        <translation>
と選択した削除済みの項目</translation>
    </message>
    <message id="863">
        <source>Do you really delete all public information?</source>
        <translation>すべての公開情報を本当に削除しますか？</translation>
    </message>
    <message id="864">
        <source>Delete All Public Infomation</source>
        <translation>すべての公開情報の削除</translation>
    </message>
    <message id="862">
        <source>Delete Public Infomation</source>
        <translation>公開情報の削除</translation>
    </message>
    <message id="1063">
        <source>アカウント名</source>
        <translation>アカウント名</translation>
    </message>
    <message id="1069">
        <source>使用領域：</source>
        <translation>使用領域：</translation>
    </message>
    <message id="1072">
        <source>履　歴：</source>
        <translation>履　歴：</translation>
    </message>
    <message id="1075">
        <source>ごみ箱：</source>
        <translation>ごみ箱：</translation>
    </message>
    <message id="1081">
        <source>空き領域：</source>
        <translation>空き領域：</translation>
    </message>
    <message id="1084">
        <source>容　量：</source>
        <translation>容　量：</translation>
    </message>
    <message id="266">
        <source>Property of Drive %c:</source>
        <translation>ドライブ %c: のプロパティ</translation>
    </message>
    <message id="267">
        <source>Drive %c:</source>
        <translation>ドライブ %c:</translation>
    </message>
    <message id="268">
        <source>%s Bytes</source>
        <translation>%s バイト</translation>
    </message>
</context>
</TS>
