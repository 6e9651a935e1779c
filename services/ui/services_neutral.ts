<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="1013">
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message id="1023">
        <source>再読込</source>
        <translation>Reload</translation>
    </message>
    <message id="1063">
        <source>アカウント名</source>
        <translation>Account name</translation>
    </message>
    <message id="1069">
        <source>使用領域：</source>
        <translation>Used space:</translation>
    </message>
    <message id="1072">
        <source>履　歴：</source>
        <translation>History:</translation>
    </message>
    <message id="1075">
        <source>ごみ箱：</source>
        <translation>Recycle bin:</translation>
    </message>
    <message id="1081">
        <source>空き領域：</source>
        <translation>Free space:</translation>
    </message>
    <message id="1084">
        <source>容　量：</source>
        <translation>Capacity:</translation>
    </message>
    <message id="132">
        <source>ファイル履歴上限数設定</source>
        <translation>File History Limit</translation>
    </message>
    <message id="133">
        <source>アカウント名</source>
        <translation>Account name</translation>
    </message>
    <message id="138">
        <source>ファイル履歴上限数</source>
        <translation>Limit of file history</translation>
    </message>
    <message id="197">
        <source>注意：現在の履歴数よりも少ない値を設定した場合は、古い履歴から削除されます。</source>
        <translation>Note: when the limit is set below the current number of histories, the oldest histories are deleted.</translation>
    </message>
    <message id="198">
        <source>ファイル履歴上限数は数字のみを入力してください。</source>
        <translation>Please enter only digits as the limit of file history.</translation>
    </message>
    <message id="269">
        <source>'%s'をごみ箱に移動しますか？</source>
        <translation>Would you like to move '%s' to the recycle bin?</translation>
    </message>
    <message id="270">
        <source>これら %u 個の項目をごみ箱に移動しますか？</source>
        <translation>Would you like to move these %u items to the recycle bin?</translation>
    </message>
    <message id="271">
        <source>Tarnhold@Disk上のFile以外は削除できません。</source>
        <translation>Only files on Tarnhold@Disk can be deleted.</translation>
    </message>
    <message id="272">
        <source>ファイルを削除しています。</source>
        <translation>Deleting files.</translation>
    </message>
    <message id="273">
        <source>'履歴なし'に設定しました。</source>
        <translation>Set to 'No history'.</translation>
    </message>
    <message id="274">
        <source>履歴数の上限を %d 件に設定しました。</source>
        <translation>The limit of histories was set to %d.</translation>
    </message>
    <message id="275">
        <source>設定に失敗しました。
再度お試しください。</source>
        <translation>The setting failed.
Please try again.</translation>
    </message>
    <message id="276">
        <source>本当に減らしますか？</source>
        <translation>Do you really want to lower it?</translation>
    </message>
    <message id="868">
        <source>データを取得しています...</source>
        <translation>Getting the data...</translation>
    </message>
    <message id="mail.body">
        <source>このURLにアクセスしてください。%s</source>
        <translation>Please open this URL. %s</translation>
    </message>
    <message id="mail.subject">
        <source>ファイルを共有しましょう。</source>
        <translation>Let's share a file.</translation>
    </message>
    <message id="menu.32771">
        <source>完全に削除(&amp;D)</source>
        <translation>Delete Completely (&amp;D)</translation>
    </message>
    <message id="menu.32772">
        <source>元に戻す(&amp;E)</source>
        <translation>Restore (&amp;E)</translation>
    </message>
    <message id="menu.32782">
        <source>ごみ箱を空にする(&amp;B)</source>
        <translation>Empty Recycle Bin (&amp;B)</translation>
    </message>
    <message id="tweet.text">
        <source>ファイルを共有しましょう。このURLにアクセスしてください。%s</source>
        <translation>Let's share a file. Please open this URL. %s</translation>
    </message>
</context>
</TS>
