object TestForm: TTestForm
  Left = 100
  Top = 50
  Width = 300
  Height = 200
  Caption = 'Test '#1092#1086#1088#1084#1072
  Color = clBtnFace
  Font.Charset = RUSSIAN_CHARSET
  Font.Color = clWindowText
  Font.Height = -13
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 16
  object Cancel: TButton
    Left = 200
    Top = 150
    Width = 75
    Height = 25
    Caption = 'Cancel'
    TabOrder = 2
    OnClick = CancelClick
  end
  object Help: TButton
    Left = 10
    Top = 150
    Width = 75
    Height = 25
    Caption = 'Help'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clBlue
    Font.Height = 14
    Font.Name = 'DejaVu Serif'
    Font.Style = [fsBold]
    ParentFont = False
    TabOrder = 1
    HelpContext = 5
    Hint = 'Opens the help'
  end
  object Ok: TButton
    Left = 110
    Top = 150
    Width = 75
    Height = 25
    Caption = '&OK'
    TabOrder = 0
    OnClick = OkClick
  end
  object Apply: TButton
    Left = 10
    Top = 10
    Width = 75
    Height = 25
    Caption = 'Apply'
    TabOrder = 3
    TabStop = False
  end
end
